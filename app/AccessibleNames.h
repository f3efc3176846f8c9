#pragma once

class QWidget;

namespace marlin {

// Gives every button, box and bar of the window its German name and purpose for assistive
// technology; captions such as "+" or "Scan" say too little when read out alone.
void NameForAssistiveTechnology(QWidget& window);

}  // namespace marlin
