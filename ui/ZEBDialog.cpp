/*
 * Builds a dialog's Qt widgets from its template table the first time the dialog is run or shown,
 * then translates the caption and control texts through the language catalogue. Each created
 * widget carries its template id as a dynamic property. GetDlgItem finds direct children by that
 * property and remembers them in a map of guarded pointers. EnsureCreated is the step that builds:
 * it runs CreateControl for each row in order, sets geometry from dialog units and applies the
 * style bits. It then calls the virtual OnInitDialog, whose base version translates the texts.
 */
#include "ui/ZEBDialog.h"

#include "localisation/Languages.h"
#include "ui/KiteButton.h"
#include "ui/KitePng.h"
#include "ui/KiteText.h"
#include "ui/ZEBButton.h"
#include "ui/ZEBComboBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <array>
#include <cstdio>

namespace
{

const char* const kControlIdProperty = "zebControlId";
const char* const kTemplateIdProperty = "zebTemplateId";

bool StartsWith(const std::string& strText, const char* pszPrefix)
{
    // rfind starting at position 0 can only match at the start, so this tests for a prefix without
    // scanning the rest of the text.
    return strText.rfind(pszPrefix, 0) == 0;
}

} // namespace

CZEBDialog::CZEBDialog(const CZEBDialogTemplate& dialogTemplate, QWidget* pParent)
    : QDialog(pParent), m_template(dialogTemplate)
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(CZEBDialogTemplate::ToPixelsX(dialogTemplate.nWidth),
                 CZEBDialogTemplate::ToPixelsY(dialogTemplate.nHeight));
}

CZEBDialog::~CZEBDialog() = default;

std::string CZEBDialog::GetLabel(const std::string& strKey)
{
    if (g_pLanguages == nullptr)
        return strKey;
    return g_pLanguages->GetLabel(strKey.c_str());
}

std::string CZEBDialog::TranslateControlText(const std::string& strText)
{
    // Example: "lgName:" has its first colon removed, so the key looked up is "lgName", and the
    // translation gets a colon appended; a colon anywhere else is removed the same way.
    if (StartsWith(strText, "lg") || StartsWith(strText, "oobe") || StartsWith(strText, "kite"))
    {
        std::string strKey = strText;
        const std::size_t nColon = strKey.find(':');
        if (nColon != std::string::npos)
            strKey.erase(nColon, 1);
        std::string strResult = GetLabel(strKey);
        if (nColon != std::string::npos)
            strResult += ':';
        return strResult;
    }
    if (StartsWith(strText, "<a>"))
    {
        // This skips the three characters of "<a>" and removes the first "</a>", so
        // "<a>lgHelp</a>" looks up "lgHelp" and returns its translation wrapped in the same
        // markup.
        std::string strKey = strText.substr(3);
        const std::size_t nEnd = strKey.find("</a>");
        if (nEnd != std::string::npos)
            strKey.erase(nEnd, 4);
        std::array<char, 255> szLink{};
        // snprintf cuts the result to fit the buffer, so at most 254 bytes are returned.
        std::snprintf(szLink.data(), szLink.size(), "<a>%s</a>", GetLabel(strKey).c_str());
        return szLink.data();
    }
    return strText;
}

int CZEBDialog::GetControlId(const QWidget* pWidget)
{
    const QVariant id = pWidget != nullptr ? pWidget->property(kControlIdProperty) : QVariant();
    // A null widget, or one without the property, counts as a plain static text.
    return id.isValid() ? id.toInt() : kZebStaticId;
}

bool CZEBDialog::IsTemplateControl(const QWidget* pWidget)
{
    return pWidget != nullptr && pWidget->property(kControlIdProperty).isValid();
}

QWidget* CZEBDialog::GetDlgItem(int nId) const
{
    // A cached entry is used only while its guarded pointer is still set, which stops once the
    // widget is deleted, and while the widget is still a child of this dialog.
    if (const auto it = m_controlsById.find(nId);
        it != m_controlsById.end() && it->second != nullptr && it->second->parent() == this)
        return it->second;
    // Only direct children are searched, in child order, and the first match is cached, so
    // duplicate ids always resolve to that widget. A miss is not cached and is searched again on
    // the next call.
    for (QObject* pChild : children())
    {
        auto* pWidget = qobject_cast<QWidget*>(pChild);
        if (IsTemplateControl(pWidget) && GetControlId(pWidget) == nId)
        {
            m_controlsById[nId] = pWidget;
            return pWidget;
        }
    }
    return nullptr;
}

std::string CZEBDialog::GetWindowText(const QWidget* pWidget)
{
    // QLabel is tried first, then QAbstractButton, then QGroupBox; any other widget has no text
    // here, so TranslateTexts leaves it alone.
    if (const auto* pLabel = qobject_cast<const QLabel*>(pWidget))
        return pLabel->text().toStdString();
    if (const auto* pButton = qobject_cast<const QAbstractButton*>(pWidget))
        return pButton->text().toStdString();
    if (const auto* pGroup = qobject_cast<const QGroupBox*>(pWidget))
        return pGroup->title().toStdString();
    return {};
}

void CZEBDialog::SetWindowText(QWidget* pWidget, const std::string& strText)
{
    const QString str = QString::fromStdString(strText);
    if (auto* pLabel = qobject_cast<QLabel*>(pWidget))
        pLabel->setText(str);
    else if (auto* pButton = qobject_cast<QAbstractButton*>(pWidget))
        pButton->setText(str);
    else if (auto* pGroup = qobject_cast<QGroupBox*>(pWidget))
        pGroup->setTitle(str);
}

QWidget* CZEBDialog::CreateControl(const CZEBControlTemplate& control)
{
    const QString strText = QString::fromUtf8(control.pszText != nullptr ? control.pszText : "");
    switch (control.eKind)
    {
    case EZEBCONTROL_STATIC:
    {
        auto* pLabel = new QLabel(strText, this);
        pLabel->setTextFormat(Qt::PlainText);
        return pLabel;
    }
    case EZEBCONTROL_LINK:
    {
        auto* pLabel = new QLabel(strText, this);
        pLabel->setTextFormat(Qt::RichText);
        pLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
        return pLabel;
    }
    case EZEBCONTROL_BUTTON:
        return new QPushButton(strText, this);
    case EZEBCONTROL_CHECKBOX:
        return new QCheckBox(strText, this);
    case EZEBCONTROL_EDIT:
    {
        auto* pEdit = new QLineEdit(strText, this);
        if (control.nStyle & EZEBSTYLE_PASSWORD)
            pEdit->setEchoMode(QLineEdit::Password);
        return pEdit;
    }
    case EZEBCONTROL_COMBOBOX:
        return new QComboBox(this);
    case EZEBCONTROL_PROGRESS:
        return new QProgressBar(this);
    case EZEBCONTROL_ZEBBUTTON:
        return new CZEBButton(strText, this);
    case EZEBCONTROL_ZEBCOMBOBOX:
        return new CZEBComboBox(this);
    case EZEBCONTROL_KITETEXT:
    {
        auto* pText = new CKiteText(this);
        pText->setText(strText);
        return pText;
    }
    case EZEBCONTROL_KITEPNG:
        return new CKitePng(this);
    case EZEBCONTROL_KITEBUTTON:
    {
        auto* pButton = new CKiteButton(this);
        pButton->setText(strText);
        return pButton;
    }
    }
    // A kind not handled above yields null, and EnsureCreated skips that row.
    return nullptr;
}

bool CZEBDialog::EnsureCreated()
{
    if (m_bCreated)
        return true;
    // The flag is set before the controls are built, so any later call returns true at once and
    // builds nothing twice; that true is returned even if OnInitDialog returned false.
    m_bCreated = true;
    setWindowTitle(
        QString::fromUtf8(m_template.pszCaption != nullptr ? m_template.pszCaption : ""));
    for (const CZEBControlTemplate& control : m_template.controls)
    {
        QWidget* pWidget = CreateControl(control);
        if (pWidget == nullptr)
            continue;
        // The id must be set before OnInitDialog runs, because GetDlgItem finds controls only
        // through this property.
        pWidget->setProperty(kControlIdProperty, control.nId);
        pWidget->setGeometry(CZEBDialogTemplate::ToPixelsX(control.nX),
                             CZEBDialogTemplate::ToPixelsY(control.nY),
                             CZEBDialogTemplate::ToPixelsX(control.nWidth),
                             CZEBDialogTemplate::ToPixelsY(control.nHeight));
        // A drop-down list's template height is that of its open list; the closed box takes
        // its own height.
        if (qobject_cast<QComboBox*>(pWidget) != nullptr)
            pWidget->resize(pWidget->width(), pWidget->sizeHint().height());
        if (control.nStyle & EZEBSTYLE_HIDDEN)
            pWidget->setVisible(false);
        if (control.nStyle & EZEBSTYLE_DISABLED)
            pWidget->setEnabled(false);
        // The default style takes effect only on push buttons; other kinds ignore it.
        if (auto* pButton = qobject_cast<QPushButton*>(pWidget);
            pButton != nullptr && (control.nStyle & EZEBSTYLE_DEFAULT))
            pButton->setDefault(true);
    }
    return OnInitDialog();
}

bool CZEBDialog::OnInitDialog()
{
    // The template id is stored as a dynamic property on the dialog itself, next to the control
    // ids on its children.
    setProperty(kTemplateIdProperty, m_template.nId);
    TranslateTexts();
    return true;
}

void CZEBDialog::TranslateTexts()
{
    // The caption goes straight to GetLabel without a prefix test, so any caption text is looked
    // up as a label key.
    setWindowTitle(QString::fromStdString(GetLabel(windowTitle().toStdString())));
    for (QObject* pChild : children())
    {
        auto* pWidget = qobject_cast<QWidget*>(pChild);
        if (pWidget == nullptr)
            continue;
        const std::string strText = GetWindowText(pWidget);
        const std::string strShown = TranslateControlText(strText);
        // Only changed texts are written back, so widgets whose text needs no translation are left
        // untouched.
        if (strShown != strText)
            SetWindowText(pWidget, strShown);
    }
}

int CZEBDialog::DoModal()
{
    EnsureCreated();
    // A dialog is a window of its own. Its parent in its modal state is disabled, and Qt hands
    // that on to every child, windows too: re-enabled, the dialog takes input while the
    // parent stays disabled.
    setEnabled(true);
    return exec();
}

bool CZEBDialog::Create()
{
    const bool bInitialised = EnsureCreated();
    // The dialog is shown even when OnInitDialog returned false; the caller receives that result.
    show();
    return bInitialised;
}
