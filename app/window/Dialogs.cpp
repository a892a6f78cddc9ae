/*
 * Runs the modal questions through Qt: the file dialogs, the colour dialog and the message box.
 * Each Execute copies the record's settings into the Qt dialog and writes a result back only when
 * the user confirmed. Filters are converted by QtFilter, and paths pass between QString and the
 * program's std::string through QFile's local file-name encoding.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

#include "ColorLabel.h"
#include "Workflow.h"

// Walks the "|" parts in pairs of description and patterns; a trailing description with no
// patterns is dropped. For example, "BMP|*.BMP;*.png" becomes "BMP (*.BMP *.bmp *.png *.PNG)",
// each pattern added as written, upper and lower case, without repeats. Pairs are joined with
// ";;", Qt's separator between filters.
QString QtFilter(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(';', Qt::SkipEmptyParts))
            for (const QString& v : {p, p.toUpper(), p.toLower()})
                if (!patterns.contains(v)) patterns << v;
        entries << parts[i] + " (" + patterns.join(' ') + ")";
    }
    return entries.join(";;");
}

// "pic" with "BMP" gives "pic.BMP"; "pic.png", an empty name or an empty default come back
// unchanged.
std::string WithDefaultExt(const std::string& fileName, const std::string& defaultExt) {
    if (fileName.empty() || defaultExt.empty() || !ExtractFileExt(fileName).empty())
        return fileName;
    return fileName + "." + defaultExt;
}

namespace {
// Turns the dialog's QString into the bytes the local file system uses for names.
std::string LocalPath(const QString& name) {
    return QFile::encodeName(name).toStdString();
}
}  // namespace

bool TQtDialogs::Execute(TOpenDialog& dialog) {
    QFileDialog box(QApplication::activeWindow());
    box.setAcceptMode(QFileDialog::AcceptOpen);
    box.setFileMode(QFileDialog::ExistingFile);
    box.setNameFilter(QtFilter(dialog.Filter));
    box.setDefaultSuffix(QString::fromStdString(dialog.DefaultExt));
    if (!dialog.FileName.empty()) box.selectFile(QFile::decodeName(dialog.FileName.c_str()));
    // On cancel dialog.FileName keeps its old value.
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return false;
    dialog.FileName = LocalPath(box.selectedFiles().first());
    return true;
}

bool TQtDialogs::Execute(TSaveDialog& dialog) {
    QFileDialog box(QApplication::activeWindow());
    box.setAcceptMode(QFileDialog::AcceptSave);
    box.setFileMode(QFileDialog::AnyFile);
    // An existing file is replaced without a question, as the user picked it by name.
    box.setOption(QFileDialog::DontConfirmOverwrite);
    box.setNameFilter(QtFilter(dialog.Filter));
    box.setDefaultSuffix(QString::fromStdString(dialog.DefaultExt));
    if (!dialog.FileName.empty()) box.selectFile(QFile::decodeName(dialog.FileName.c_str()));
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return false;
    // Native dialogs may ignore the default suffix; the writer is chosen by the extension.
    dialog.FileName = WithDefaultExt(LocalPath(box.selectedFiles().first()), dialog.DefaultExt);
    return true;
}

// getColor returns an invalid colour on cancel, which leaves dialog.Color as it was.
bool TQtDialogs::Execute(TColorDialog& dialog) {
    const QColor chosen =
        QColorDialog::getColor(ToQColor(dialog.Color), QApplication::activeWindow());
    if (!chosen.isValid()) return false;
    dialog.Color = FromQColor(chosen);
    return true;
}

void TQtDialogs::ShowMessage(const QString& text) {
    QMessageBox::information(QApplication::activeWindow(), QApplication::applicationName(), text);
}
