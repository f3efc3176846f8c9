#pragma once

#include <QComboBox>
#include <QString>
#include <QStringList>

namespace marlin {

// Shows text in a setup box and selects the list item that reads the same, none if no item
// does, so that the list opens at the shown value and the wheel steps on from it.
void ShowBoxText(QComboBox& box, const QString& text);

// The narrowest width, not below the designed one, at which each of texts shows whole in
// the box's edit field with the box's font.
int FittingBoxWidth(const QComboBox& box, int designWidth, const QStringList& texts);

}  // namespace marlin
