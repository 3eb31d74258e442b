#pragma once

#include <span>

// The kinds of control a dialog template can hold.
enum EZEBControlKind
{
    EZEBCONTROL_STATIC,      // plain static text (QLabel)
    EZEBCONTROL_LINK,        // static text with "<a>" link markup (QLabel, rich text)
    EZEBCONTROL_BUTTON,      // push button
    EZEBCONTROL_CHECKBOX,    // automatic check box
    EZEBCONTROL_EDIT,        // single-line edit
    EZEBCONTROL_COMBOBOX,    // plain drop-down list
    EZEBCONTROL_PROGRESS,    // progress bar
    EZEBCONTROL_ZEBBUTTON,   // CZEBButton
    EZEBCONTROL_ZEBCOMBOBOX, // CZEBComboBox
    EZEBCONTROL_KITETEXT,    // CKiteText
    EZEBCONTROL_KITEPNG,     // CKitePng
    EZEBCONTROL_KITEBUTTON,  // CKiteButton
};

// Control state bits of a template row.
enum EZEBControlStyle : unsigned
{
    EZEBSTYLE_NONE = 0,
    EZEBSTYLE_HIDDEN = 1u << 0,
    EZEBSTYLE_DISABLED = 1u << 1,
    EZEBSTYLE_DEFAULT = 1u << 2, // the default push button
    EZEBSTYLE_PASSWORD = 1u << 3,
};

// The control id of plain static texts.
constexpr int kZebStaticId = -1;

// One control of a dialog template; position and size in dialog units.
struct CZEBControlTemplate
{
    EZEBControlKind eKind;
    int nId;
    const char* pszText;
    int nX, nY, nWidth, nHeight;
    unsigned nStyle = EZEBSTYLE_NONE;
};

// A dialog template: id, caption (a label key or plain text), client size in dialog units
// and the controls in window order. Dialog units become pixels with the base units of the
// 8-point dialog font: x × 6 / 4, y × 13 / 8.
struct CZEBDialogTemplate
{
    int nId;
    const char* pszCaption;
    int nWidth, nHeight;
    std::span<const CZEBControlTemplate> controls;

    static int ToPixelsX(int nUnits) { return nUnits * 6 / 4; }
    static int ToPixelsY(int nUnits) { return nUnits * 13 / 8; }
};
