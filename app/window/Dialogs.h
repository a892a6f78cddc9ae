// The seam between the window and every modal question it asks: the open, save and colour
// dialogs and the message box. TMainForm holds the dialogs' settings and results in the
// records below and asks a TDialogs to run them, so a test can answer and read every question
// without a modal loop. TQtDialogs is the one used by the program.
//
// Filters are written as "description|pattern;pattern|description|pattern" (pairs separated
// by "|"); the Qt implementation turns them into its own form.
#pragma once

#include <string>

#include <QString>

#include "Types.h"

class QWidget;

struct TOpenDialog {
    std::string FileName;  // UTF-8 full path after a confirmed Execute
    std::string Filter;
    std::string DefaultExt;  // without the dot
};

struct TSaveDialog {
    std::string FileName;  // shown when the dialog opens, the confirmed path afterwards
    std::string Filter;
    std::string DefaultExt;  // added to a confirmed name that has no extension
};

struct TColorDialog {
    TColor Color = clBlack;  // preset before Execute, the choice after a confirmed one
};

class TDialogs {
  public:
    virtual ~TDialogs() = default;
    // Each returns true when the user confirmed; a cancelled dialog leaves the record as it was.
    virtual bool Execute(TOpenDialog& dialog) = 0;
    virtual bool Execute(TSaveDialog& dialog) = 0;
    virtual bool Execute(TColorDialog& dialog) = 0;
    // A modal box with the text and one OK button.
    virtual void ShowMessage(const QString& text) = 0;
};

class TQtDialogs : public TDialogs {
  public:
    bool Execute(TOpenDialog& dialog) override;
    bool Execute(TSaveDialog& dialog) override;
    bool Execute(TColorDialog& dialog) override;
    void ShowMessage(const QString& text) override;
};

// "BMP画像|*.BMP;*.bmp" -> "BMP画像 (*.BMP *.bmp)". Every pattern is offered in upper and lower
// case, since the extension rules ignore case but Qt's file list does not.
QString QtFilter(const std::string& filter);
// fileName with "." + defaultExt appended when it has no extension of its own.
std::string WithDefaultExt(const std::string& fileName, const std::string& defaultExt);
