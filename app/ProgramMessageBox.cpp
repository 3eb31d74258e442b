#include "app/ProgramMessageBox.h"

#include "comms/HttpConnection.h"
#include "localisation/Languages.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QUrl>

namespace
{
// The label's text in the current language, formatted with the arguments, as the box shows it.
template <typename... TArgs>
QString Label(const char* pszKey, TArgs... args)
{
    const std::string strText =
        g_pLanguages != nullptr ? g_pLanguages->GetLabel(pszKey, args...) : pszKey;
    return QString::fromStdString(strText).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

std::unique_ptr<QMessageBox> MakeBox(QMessageBox::Icon eIcon, const QString& strText,
                                     QWidget* pParent)
{
    auto pBox = std::make_unique<QMessageBox>(eIcon, QStringLiteral("KITE Manager"), strText,
                                              QMessageBox::Ok, pParent);
    // Texts may carry a path or an address: never read as markup.
    pBox->setTextFormat(Qt::PlainText);
    pBox->button(QMessageBox::Ok)->setText(Label("kiteButton_OK"));
    return pBox;
}
} // namespace

std::unique_ptr<QMessageBox> MakeAlreadyRunningBox()
{
    return MakeBox(QMessageBox::Warning, Label("kiteLabel_AlreadyRunning"), nullptr);
}

std::unique_ptr<QMessageBox> MakeSecurityProblemBox()
{
    auto pBox = MakeBox(QMessageBox::Warning,
                        QString::fromLatin1(CHttpConnection::kSecurityProblemText), nullptr);
    pBox->setWindowTitle(QString::fromLatin1(CHttpConnection::kSecurityProblemTitle));
    return pBox;
}

bool OpenWithDesktop(const std::string& strTarget, QWidget* pParent)
{
    const QString str = QString::fromStdString(strTarget);
    if (QDesktopServices::openUrl(str.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(str)
                                                                   : QUrl(str)))
        return true;
    // The label's one argument is the path or address.
    auto pBox = MakeBox(QMessageBox::Information,
                        Label("kiteLabel_NoProgramToOpen", strTarget.c_str()), pParent);
    pBox->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    pBox->setAttribute(Qt::WA_DeleteOnClose);
    pBox.release()->open(); // owned by pParent, deleted when closed
    return false;
}
