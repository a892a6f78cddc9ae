// A TDialogs that answers from queues prepared by the test and records every question.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <QStringList>

#include "Dialogs.h"

struct TScriptedDialogs : TDialogs {
    // nullopt answers with Cancel.
    std::deque<std::optional<std::string>> OpenAnswers;
    std::deque<std::optional<std::string>> SaveAnswers;
    std::deque<std::optional<TColor>> ColorAnswers;

    std::vector<std::string> SavePresets;  // the file name each save dialog opened with
    std::vector<TColor> ColorPresets;
    std::vector<std::string> OpenFilters;
    std::vector<std::string> SaveFilters;
    std::vector<std::string> SaveDefaultExts;
    QStringList Messages;
    int Unanswered = 0;  // dialogs that opened with no answer prepared

    bool Execute(TOpenDialog& dialog) override {
        OpenFilters.push_back(dialog.Filter);
        return Answer(OpenAnswers, dialog.FileName);
    }
    bool Execute(TSaveDialog& dialog) override {
        SavePresets.push_back(dialog.FileName);
        SaveFilters.push_back(dialog.Filter);
        SaveDefaultExts.push_back(dialog.DefaultExt);
        return Answer(SaveAnswers, dialog.FileName);
    }
    bool Execute(TColorDialog& dialog) override {
        ColorPresets.push_back(dialog.Color);
        return Answer(ColorAnswers, dialog.Color);
    }
    void ShowMessage(const QString& text) override { Messages << text; }

  private:
    template <class T>
    bool Answer(std::deque<std::optional<T>>& answers, T& result) {
        if (answers.empty()) {
            ++Unanswered;
            return false;
        }
        const std::optional<T> answer = answers.front();
        answers.pop_front();
        if (!answer) return false;
        result = *answer;
        return true;
    }
};
