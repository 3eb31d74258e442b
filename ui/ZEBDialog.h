#pragma once

#include "ui/ZEBDialogTemplate.h"

#include <QDialog>
#include <QPointer>

#include <map>
#include <string>

// Base of every window of the program: a dialog built from a template table, whose caption
// and control texts are translated through the language catalogue (g_pLanguages) when it
// opens. DoModal runs it modally (exec); Create shows it modeless. User-interface thread only.
class CZEBDialog : public QDialog
{
public:
    // Results of DoModal, as the program compares them.
    static constexpr int kIdOk = 1;
    static constexpr int kIdCancel = 2;

    // The template must outlive the dialog (templates are static tables).
    CZEBDialog(const CZEBDialogTemplate& dialogTemplate, QWidget* pParent = nullptr);
    ~CZEBDialog() override;

    // Builds the controls (once), runs OnInitDialog and the modal loop; returns the value
    // given to EndDialog (kIdOk, kIdCancel, ...). The dialog takes input even while its
    // parent is in its modal state.
    virtual int DoModal();
    // Builds the controls (once), runs OnInitDialog and shows the dialog modeless.
    bool Create();
    // Ends the dialog with nResult.
    void EndDialog(int nResult) { done(nResult); }

    // The main window disables and enables itself around its own modal forms.
    void BeginModalState() { setEnabled(false); }
    void EndModalState() { setEnabled(true); }

    int GetTemplateId() const { return m_template.nId; }
    // The control with id nId (the first, in window order), or nullptr.
    QWidget* GetDlgItem(int nId) const;
    template <typename T>
    T* GetControl(int nId) const
    {
        return dynamic_cast<T*>(GetDlgItem(nId));
    }
    // The control id a template gave the widget; kZebStaticId for others.
    static int GetControlId(const QWidget* pWidget);
    // Whether the widget was made from a template row.
    static bool IsTemplateControl(const QWidget* pWidget);

    // A control text as the dialog shows it: texts beginning "lg", "oobe" or "kite" are label
    // keys (a colon is kept after the translation), "<a>key</a>" keeps its link markup, other
    // texts stay as they are.
    static std::string TranslateControlText(const std::string& strText);
    // The key's text in the current language (the key itself without a catalogue).
    static std::string GetLabel(const std::string& strKey);

    void accept() override { done(kIdOk); }
    void reject() override { done(kIdCancel); }

protected:
    // Called once the controls exist: stores the template id and translates the texts.
    // Derived dialogs call the base first.
    virtual bool OnInitDialog();
    // Makes the widget for one template row; derived dialogs may make their own kinds.
    virtual QWidget* CreateControl(const CZEBControlTemplate& control);

    // The widget's text (labels, buttons), or empty for other widgets.
    static std::string GetWindowText(const QWidget* pWidget);
    static void SetWindowText(QWidget* pWidget, const std::string& strText);

private:
    bool EnsureCreated();
    void TranslateTexts();

    const CZEBDialogTemplate& m_template;
    bool m_bCreated = false;
    // Controls by id as found: windows look their controls up many times a second, and a
    // control's id is a dynamic property, slow to read.
    mutable std::map<int, QPointer<QWidget>> m_controlsById;
};
