/*
 * Gives screen readers interfaces for self-drawn texts and pictures and for the application
 * object, through a factory registered with Qt's accessibility. A text's name is its accessible
 * name, or else its label text, and the control counts as visible only while its window shows and
 * that name is non-empty. A picture also needs an image id of zero or more.
 */
#include "ui/KiteAccessible.h"

#include "ui/KitePng.h"
#include "ui/KiteText.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>

namespace
{

// A control drawn by its window: shown while its window is shown and it has something to say.
class CDrawnAccessible : public QAccessibleWidget
{
public:
    CDrawnAccessible(QWidget* pWidget, QAccessible::Role eRole) : QAccessibleWidget(pWidget, eRole)
    {
    }

    QString text(QAccessible::Text eText) const override
    {
        if (eText != QAccessible::Name)
            return QAccessibleWidget::text(eText);
        QString str = widget()->accessibleName();
        // Only text controls fall back to their label text; a picture has just its accessible
        // name.
        if (str.isEmpty() && role() == QAccessible::StaticText)
            str = static_cast<const QLabel*>(widget())->text();
        // simplified() collapses whitespace, so "Line\r\n  two" is read as "Line two".
        return str.simplified();
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const QWidget* pWindow = widget()->window();
        const bool bShown = pWindow != nullptr && pWindow->isVisible() &&
                            !text(QAccessible::Name).isEmpty() &&
                            (role() != QAccessible::Graphic ||
                             static_cast<const CKitePng*>(widget())->GetImageId() >= 0);
        state.invisible = !bShown;
        state.offscreen = !bShown;
        // Both visibility flags follow the same test, and focusable is cleared for every such
        // control.
        state.focusable = false;
        return state;
    }
};

// The application as a screen reader lists it: its name, and no description (the toolkit's
// own is the program's file path).
class CApplicationAccessible : public QAccessibleApplication
{
public:
    QString text(QAccessible::Text eText) const override
    {
        return eText == QAccessible::Description ? QString() : QAccessibleApplication::text(eText);
    }
};

QAccessibleInterface* CreateKiteAccessible(const QString&, QObject* pObject)
{
    if (pObject != nullptr && pObject == QCoreApplication::instance())
        return new CApplicationAccessible();
    if (auto* pText = dynamic_cast<CKiteText*>(pObject))
        return new CDrawnAccessible(pText, QAccessible::StaticText);
    if (auto* pPng = dynamic_cast<CKitePng*>(pObject))
        return new CDrawnAccessible(pPng, QAccessible::Graphic);
    // nullptr leaves the object to other factories and Qt's own interfaces.
    return nullptr;
}

} // namespace

void InstallKiteAccessibility()
{
    // The static's initializer runs on the first call only, so the factory is installed once
    // however many controls call this.
    static const bool bInstalled = []
    {
        QAccessible::installFactory(CreateKiteAccessible);
        return true;
    }();
    (void)bInstalled;
}
