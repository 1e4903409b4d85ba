// File dialogs and message boxes that answer from a script and record what
// they were asked, so that no test waits on a window.
#pragma once

#include <QColor>
#include <QList>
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
  QString GetSaveFileNameAndFilter(QWidget* parent, const QString& caption, const QString& filter,
                                   const QString& defaultSuffix, const QString& proposed,
                                   QString& selectedFilter) override {
    offeredFilters.append(selectedFilter);
    const QString answer = GetSaveFileName(parent, caption, filter, defaultSuffix, proposed);
    if (!saveFilterAnswers.isEmpty()) selectedFilter = saveFilterAnswers.takeFirst();
    return answer;
  }
  bool GetColour(QWidget*, const QString& title, QColor& colour) override {
    colourRequests.append({title, colour});
    if (colourAnswers.isEmpty() || !colourAnswers.first().isValid()) {
      if (!colourAnswers.isEmpty()) colourAnswers.removeFirst();
      return false;
    }
    colour = colourAnswers.takeFirst();
    return true;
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
  // The filter chosen with each answer of GetSaveFileNameAndFilter; none
  // left: the one offered first. `offeredFilters` records that one.
  QStringList saveFilterAnswers;
  QStringList offeredFilters;
  // The colours chosen; an invalid QColor or none left: Cancel.
  struct ColourRequest {
    QString title;
    QColor start;
  };
  QList<QColor> colourAnswers;
  QList<ColourRequest> colourRequests;
  QStringList warnings;
  // The answers to "Save changes to NAME?"; none left: Discard.
  QList<SaveAnswer> saveChangesAnswers;
  QStringList saveQuestions;
};
