// The program as a window test starts it: scripted dialogs (FakeDialogs),
// no Settings dialog, the stored settings cleared and a scratch folder for
// each test. A test class derives from it beside QObject, calls SetUp from
// init() and TearDown from cleanup(), and Start() where it opens the window.
#pragma once

#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/cplivetapp.h"
#include "document/cplivetdoc.h"
#include "engine/parameterset.h"
#include "tests/support/fakedialogs.h"
#include "view/cplivetview.h"

class ProgramFixture {
 protected:
  // argc and argv outlive the program, as QApplication needs.
  ProgramFixture(int& argc, char** argv) : m_argc(argc), m_argv(argv) {}

  void SetUp() {
    QSettings(QString::fromLatin1(CPlivetApp::kRegistryKey), QStringLiteral("plivet")).clear();
    m_dialogs = std::make_shared<FakeDialogs>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
  }
  void TearDown() {
    m_app.reset();
    m_dir.reset();
  }

  bool Start() {
    m_app = std::make_unique<CPlivetApp>(m_argc, m_argv);
    m_app->SetDialogs(m_dialogs);
    m_app->SetSettingsRunner([](QWidget*, ParameterSet&) { return false; });
    return m_app->InitInstance({QStringLiteral("plivet")});
  }
  CPlivetDoc* Doc() const { return m_app->Document(); }
  CPlivetView* View() const { return m_app->View(); }
  QString Path(const QString& name) const { return m_dir->filePath(name); }

  std::shared_ptr<FakeDialogs> m_dialogs;
  std::unique_ptr<CPlivetApp> m_app;
  std::unique_ptr<QTemporaryDir> m_dir;

 private:
  int& m_argc;
  char** m_argv;
};
