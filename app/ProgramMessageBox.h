#pragma once

#include <QMessageBox>

#include <memory>
#include <string>

class QWidget;

// The program's own message boxes, in the current language (g_pLanguages). Their one button
// is labelled with the language's "kiteButton_OK", the name their texts tell the owner to
// press. User-interface thread only.

// The warning a second copy shows before it ends (no owner window).
std::unique_ptr<QMessageBox> MakeAlreadyRunningBox();

// The web transport's warning of a certificate problem ("Security-problem"), as it gives it.
std::unique_ptr<QMessageBox> MakeSecurityProblemBox();

// Opens a local file (an absolute path) or a web address with the desktop's opener. Where
// there is none, a box over pParent (window-modal, not waited for) tells the owner what to
// open by hand, the path or address selectable; false then.
bool OpenWithDesktop(const std::string& strTarget, QWidget* pParent);
