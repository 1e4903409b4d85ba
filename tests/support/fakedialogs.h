// File dialogs and message boxes that answer from a script and record what
// they were asked, so that no test waits on a window.
#pragma once

#include <QString>
#include <QStringList>

#include "framework/platformdialogs.h"

class FakeDialogs : public PlatformDialogs {
 public:
  struct SaveRequest {
    QString caption;
    QString filter;
    QString defaultSuffix;
    QString proposed;
  };

  QString GetOpenFileName(QWidget*, const QString&, const QString& filter) override {
    openFilters.append(filter);
    return openAnswers.isEmpty() ? QString() : openAnswers.takeFirst();
  }
  QString GetSaveFileName(QWidget*, const QString& caption, const QString& filter,
                          const QString& defaultSuffix, const QString& proposed) override {
    saveRequests.append({caption, filter, defaultSuffix, proposed});
    return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
  }
  void Warning(QWidget*, const QString&, const QString& text) override { warnings.append(text); }
  SaveAnswer AskSaveChanges(QWidget*, const QString&, const QString& text) override {
    saveQuestions.append(text);
    return saveChangesAnswers.isEmpty() ? SaveAnswer::kDiscard : saveChangesAnswers.takeFirst();
  }

  QStringList openAnswers;  // empty string or no entry: Cancel
  QStringList saveAnswers;
  QStringList openFilters;
  QList<SaveRequest> saveRequests;
  QStringList warnings;
  // The answers to "Save changes to NAME?"; none left: Discard.
  QList<SaveAnswer> saveChangesAnswers;
  QStringList saveQuestions;
};
