/*
 * Puts the serial line's controls into a submenu and its input lines into four lamps on the status
 * line. The constructor loads the stored settings, hands them to the session, builds the widgets
 * and then calls Update. A click goes to the session's controls, and Update then reads the line's
 * status and the refusals back, so the widgets hold no line state of their own. The dialog works
 * on a copy of the settings, which reaches the session and the control file only once it is
 * accepted.
 */
#include "app/LineControls.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QPainter>
#include <algorithm>
#include <exception>

#include "persistence/ControlFile.h"
#include "session/LineControls.h"

namespace marlin {

namespace {

constexpr int kLampFontHeight = 10;
constexpr int kLampDot = 7;
constexpr int kLampGap = 3;
constexpr int kLampWidth = 36;
constexpr int kLampHeight = 12;
constexpr int kLampsGap = 4;
// The lamps take no more than this share of the status line: 1 / kLampsShare.
constexpr int kLampsShare = 3;

const QColor kLampOn(0x20, 0xB0, 0x20);
const QColor kLampOff(0x90, 0x90, 0x90);

struct LampName {
  const char* name;
  const char* meaning;
};

// The order is shared with InputOn and with the index that Lamp() takes; a change here has to be
// made there too.
constexpr std::array<LampName, LineControlsView::kLamps> kLampNames{{
    {"CTS", "Gegenstelle sendebereit (Clear To Send)"},
    {"DSR", "Gegenstelle betriebsbereit (Data Set Ready)"},
    {"DCD", "Trägersignal erkannt (Data Carrier Detect)"},
    {"RI", "Klingelsignal (Ring Indicator)"},
}};

const char* const kDtrMeaning = "DTR (Data Terminal Ready)";
const char* const kRtsMeaning = "RTS (Request To Send)";
const char* const kUnknownLevel = "Zustand unbekannt";
const char* const kNoInputLines = "Der Treiber meldet die Eingangsleitungen nicht";

// Index 0 is active high. The dialog's constructor and Settings() both rely on that position.
const char* const kLevelTexts[] = {"aktiv high (Leitung an)", "aktiv low (Leitung aus)"};
// In the order of the box: on, off, as the driver has them.
constexpr std::array<OpenLines, 3> kOpenChoices{OpenLines::kOn, OpenLines::kOff,
                                                OpenLines::kDriver};
// One text for each entry of kOpenChoices, in the same order, since the box's index picks the
// entry.
const char* const kOpenTexts[] = {"an", "aus", "wie der Treiber"};

QString Utf8(const std::string& text) {
  return QString::fromUtf8(text);
}

QString OnOffText(bool on) {
  return on ? QStringLiteral("an") : QStringLiteral("aus");
}

// The range has to be set before the value: a spin box starts with 0 to 99, so 250 set first would
// be cut to 99. A value outside the permitted lengths is clamped to the nearer end.
void SetupLength(QSpinBox& box, std::chrono::milliseconds value) {
  box.setRange(static_cast<int>(LineControlSettings::kShortest.count()),
               static_cast<int>(LineControlSettings::kLongest.count()));
  box.setSuffix(QStringLiteral(" ms"));
  box.setValue(static_cast<int>(value.count()));
}

bool InputOn(const InputLines& lines, std::size_t index) {
  const std::array<bool, LineControlsView::kLamps> on{lines.cts, lines.dsr, lines.dcd, lines.ri};
  return on.at(index);
}

}  // namespace

LineLamp::LineLamp(const QString& name, const QString& meaning, QWidget* parent)
    : QLabel(name, parent), name_(name), meaning_(meaning) {
  QFont small = font();
  small.setPixelSize(kLampFontHeight);
  setFont(small);
  setAccessibleName(name_);
  // Gives the lamp its tooltip and description at once, before any status has been read.
  Show(State::kUnknown);
}

void LineLamp::Show(State state, const QString& why) {
  state_ = state;
  const QString stateText = state == State::kOn    ? QStringLiteral("an")
                            : state == State::kOff ? QStringLiteral("aus")
                                                   : QStringLiteral("unbekannt");
  QString tip = name_ + " – " + meaning_ + ": " + stateText;
  // The reason is added only to an unknown state; with a known one it is ignored.
  if (state == State::kUnknown && !why.isEmpty()) tip += "\n" + why;
  setToolTip(tip);
  setAccessibleDescription(stateText);
  // The dot is drawn from state_ in paintEvent, so a new state needs a repaint to be seen.
  update();
}

// A lit dot, a grey one, or only a ring while the state is not known; the name beside it.
void LineLamp::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // In a lamp 12 high the dot starts at y = (12 - 7) / 2 = 2.5. The half pixels put the one-pixel
  // outline onto whole pixels, which keeps it sharp under antialiasing.
  const QRectF dot(0.5, (height() - kLampDot) / 2.0, kLampDot, kLampDot);
  painter.setPen(kLampOff.darker());
  painter.setBrush(state_ == State::kOn    ? QBrush(kLampOn)
                   : state_ == State::kOff ? QBrush(kLampOff)
                                           : QBrush(Qt::NoBrush));
  painter.drawEllipse(dot);
  painter.setPen(palette().color(QPalette::WindowText));
  // The name starts at 7 + 3 = 10, which leaves it 26 of the lamp's 36 pixels.
  painter.drawText(rect().adjusted(kLampDot + kLampGap, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   name_);
}

LineControlsDialog::LineControlsDialog(const LineControlSettings& settings, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Steuerleitungen"));
  auto* form = new QFormLayout(this);
  resetLine_.addItems({QStringLiteral("DTR"), QStringLiteral("RTS")});
  resetLine_.setCurrentIndex(settings.reset.line == OutputLine::kRts ? 1 : 0);
  for (const char* text : kLevelTexts) resetLevel_.addItem(QString::fromUtf8(text));
  resetLevel_.setCurrentIndex(settings.reset.activeHigh ? 0 : 1);
  SetupLength(pulseLength_, settings.reset.length);
  SetupLength(breakLength_, settings.breakLength);
  for (const char* text : kOpenTexts) atOpen_.addItem(QString::fromUtf8(text));
  atOpen_.setCurrentIndex(static_cast<int>(
      std::find(kOpenChoices.begin(), kOpenChoices.end(), settings.atOpen) - kOpenChoices.begin()));
  // The form makes the boxes children of the dialog, though they are its members. They are
  // destroyed before the QDialog base and leave its child list by then, so nothing deletes them
  // twice.
  form->addRow(QStringLiteral("Reset über:"), &resetLine_);
  form->addRow(QStringLiteral("Pegel des Resets:"), &resetLevel_);
  form->addRow(QStringLiteral("Länge des Resets:"), &pulseLength_);
  form->addRow(QStringLiteral("Länge des BREAK:"), &breakLength_);
  form->addRow(QStringLiteral("DTR/RTS beim Öffnen:"), &atOpen_);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  form->addRow(buttons);
}

LineControlSettings LineControlsDialog::Settings() const {
  LineControlSettings settings;
  settings.reset.line = resetLine_.currentIndex() == 1 ? OutputLine::kRts : OutputLine::kDtr;
  settings.reset.activeHigh = resetLevel_.currentIndex() == 0;
  settings.reset.length = std::chrono::milliseconds(pulseLength_.value());
  settings.breakLength = std::chrono::milliseconds(breakLength_.value());
  // A box without a selection has index -1, which is taken as 0 and so as kOn.
  settings.atOpen = kOpenChoices.at(static_cast<std::size_t>(std::max(0, atOpen_.currentIndex())));
  return settings;
}

// parts_ is declared before lampBox_ and so is already filled when the lamp box takes the status
// field as its parent. This view must be destroyed before that field, which would otherwise delete
// lampBox_, a member, as its child.
LineControlsView::LineControlsView(LineControlsParts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)), lampBox_(&parts_.status) {
  LineControlSettings settings;
  try {
    settings = ReadControlFile(parts_.dataDir / kControlFileName);
  } catch (const std::exception& e) {  // an IoError above all: the defaults then hold
    parts_.showError(QString::fromUtf8(e.what()));
  }
  // Before the session starts, so that the first open already sets DTR and RTS as asked.
  parts_.session.Controls().Configure(settings);
  BuildMenu();
  BuildLamps();
  // Comes last because it uses the actions and lamps that the two build steps create.
  Update();
}

void LineControlsView::BuildMenu() {
  menu_.setTitle(QStringLiteral("Steuerleitungen"));
  menu_.setObjectName("LineControlsMenu");
  // A QMenu hides its actions' tooltips by default, and the reason for a disabled control is shown
  // there.
  menu_.setToolTipsVisible(true);
  dtr_ = menu_.addAction(QStringLiteral("DTR"));
  rts_ = menu_.addAction(QStringLiteral("RTS"));
  break_ = menu_.addAction(QStringLiteral("BREAK senden"));
  reset_ = menu_.addAction(QStringLiteral("Reset"));
  menu_.addSeparator();
  settings_ = menu_.addAction(QStringLiteral("Reset, BREAK und Öffnen einstellen …"));
  settings_->setToolTip(
      QStringLiteral("Leitung, Pegel und Länge des Resets, Länge des BREAK, DTR/RTS beim Öffnen"));
  for (QAction* toggle : {dtr_, rts_}) toggle->setCheckable(true);
  // triggered comes from the user's click and not from setChecked. With toggled, the update in
  // ShowToggle would switch the line again.
  connect(dtr_, &QAction::triggered, this,
          [this](bool checked) { Toggle(LineControl::kDtr, checked); });
  connect(rts_, &QAction::triggered, this,
          [this](bool checked) { Toggle(LineControl::kRts, checked); });
  connect(break_, &QAction::triggered, this, [this] {
    parts_.session.Controls().SendBreak();
    Update();
  });
  connect(reset_, &QAction::triggered, this, [this] {
    parts_.session.Controls().Reset();
    Update();
  });
  connect(settings_, &QAction::triggered, this, &LineControlsView::EditSettings);
  // The line may have changed since the last update, so the levels and refusals are read afresh
  // each time the menu opens.
  connect(&menu_, &QMenu::aboutToShow, this, &LineControlsView::Update);
  parts_.menu.addSeparator();
  parts_.menu.addMenu(&menu_);
}

void LineControlsView::BuildLamps() {
  lampBox_.setObjectName("InputLamps");
  lampBox_.setAccessibleName(QStringLiteral("Eingangsleitungen"));
  auto* grid = new QGridLayout(&lampBox_);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  for (std::size_t i = 0; i < kLamps; ++i) {
    auto* lamp = new LineLamp(QString::fromLatin1(kLampNames.at(i).name),
                              QString::fromUtf8(kLampNames.at(i).meaning), &lampBox_);
    lamp->setObjectName(QString::fromLatin1(kLampNames.at(i).name) + "Lamp");
    lamp->setFixedSize(kLampWidth, kLampHeight);
    // Two lamps a row: CTS and DSR above, DCD and RI below.
    grid->addWidget(lamp, static_cast<int>(i / 2), static_cast<int>(i % 2));
    lamps_.at(i) = lamp;
  }
  lampBox_.setFixedSize(2 * kLampWidth, 2 * kLampHeight);
  PlaceLamps();
}

// A status line too narrow to spare the lamps' room keeps all of it for its text.
void LineControlsView::PlaceLamps() {
  StatusField& status = parts_.status;
  const int room = lampBox_.width() + kLampsGap;
  // The lamps are 2 * 36 = 72 wide and need 76 with the gap, so they show from a status line of 3
  // * 76 = 228 pixels.
  const bool fits = status.width() >= kLampsShare * room;
  lampBox_.setVisible(fits);
  // The margin keeps the text from running under the lamps, and goes back to 0 when they are
  // hidden.
  status.setTextMargins(0, 0, fits ? room : 0, 0);
  lampBox_.move(status.width() - room, (status.height() - lampBox_.height()) / 2);
}

void LineControlsView::Update() {
  const LineStatus& line = parts_.session.Line().Status();
  ShowToggle(*dtr_, LineControl::kDtr, line.dtr);
  ShowToggle(*rts_, LineControl::kRts, line.rts);
  const LineControlSettings& settings = parts_.session.Controls().Settings();
  ShowAction(*break_, LineControl::kBreak,
             QStringLiteral("Einen BREAK von %1 ms senden").arg(settings.breakLength.count()));
  // An active-high reset of 100 ms ends in "für 100 ms an, dann aus"; active low swaps the two
  // words.
  ShowAction(*reset_, LineControl::kReset,
             QStringLiteral("%1 für %2 ms %3, dann %4")
                 .arg(QString::fromLatin1(OutputLineName(settings.reset.line)))
                 .arg(settings.reset.length.count())
                 .arg(OnOffText(settings.reset.activeHigh), OnOffText(!settings.reset.activeHigh)));
  // Why the lamps are unknown, the most basic cause first: the line is not open, its controls are
  // refused, or the driver reports no inputs. It is used only while line.inputs is empty.
  QString why;
  if (!line.opened) {
    why = Utf8(parts_.session.Controls().Refusal(LineControl::kDtr));
  } else if (!line.controlsRefusal.empty()) {
    why = Utf8(line.controlsRefusal);
  } else {
    why = QString::fromUtf8(kNoInputLines);
  }
  for (std::size_t i = 0; i < kLamps; ++i) {
    if (!line.inputs) {
      lamps_.at(i)->Show(LineLamp::State::kUnknown, why);
    } else {
      lamps_.at(i)->Show(InputOn(*line.inputs, i) ? LineLamp::State::kOn : LineLamp::State::kOff);
    }
  }
}

// The toggle shows the line's state, not the click: it follows once the line's thread has
// switched the line.
void LineControlsView::ShowToggle(QAction& toggle, LineControl what,
                                  const std::optional<bool>& level) {
  const QString meaning =
      QString::fromLatin1(what == LineControl::kDtr ? kDtrMeaning : kRtsMeaning);
  const QString state = level ? OnOffText(*level) : QString::fromUtf8(kUnknownLevel);
  ShowAction(toggle, what, meaning + ": " + state);
  // A click has already flipped the check mark, and this sets it back to the reported level. An
  // unknown level shows as unchecked, and only the tooltip tells it from off.
  toggle.setChecked(level.value_or(false));
}

void LineControlsView::ShowAction(QAction& action, LineControl what, const QString& tip) {
  const std::string refusal = parts_.session.Controls().Refusal(what);
  // An empty refusal means that the control can be used now; otherwise its text becomes the
  // tooltip's second line.
  action.setEnabled(refusal.empty());
  action.setToolTip(refusal.empty() ? tip : tip + "\n" + Utf8(refusal));
}

// Called for DTR and RTS only; any other value would switch RTS.
void LineControlsView::Toggle(LineControl what, bool on) {
  if (what == LineControl::kDtr) {
    parts_.session.Controls().SetDtr(on);
  } else {
    parts_.session.Controls().SetRts(on);
  }
  Update();
}

void LineControlsView::EditSettings() {
  LineControlsDialog dialog(parts_.session.Controls().Settings(), &parts_.window);
  if (dialog.exec() != QDialog::Accepted) return;
  const LineControlSettings settings = dialog.Settings();
  // The session takes the settings before the file is written, so a failed write does not keep
  // them from applying.
  parts_.session.Controls().Configure(settings);
  Update();
  try {
    WriteControlFile(settings, parts_.dataDir / kControlFileName);
  } catch (const std::exception& e) {  // an IoError: the settings hold for this run
    parts_.showError(QString::fromUtf8(e.what()));
  }
}

}  // namespace marlin
