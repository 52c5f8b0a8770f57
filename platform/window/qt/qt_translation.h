// Qt's own words (the message box's button, and any other text Qt draws) in the program's
// language, Simplified Chinese, whatever the user's locale. UI thread only.
#pragma once

#include <QString>

class QTranslator;

namespace dd::qt {

// Loads Qt's Chinese translation into translator: the copy in systemFolder (Qt's translations
// folder, kept in step with the installed Qt), else the copy compiled into the program, so the
// words stay Chinese when the system's translations are not installed. False only when neither
// loads (said on stderr).
bool loadQtTranslation(QTranslator& translator, const QString& systemFolder);

// Loads it from Qt's translations folder into the application once; the first message box
// does.
void installQtTranslation();

} // namespace dd::qt
