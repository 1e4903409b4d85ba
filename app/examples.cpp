/*
 * Turns the listings in the resource folder :/examples into sorted, named entries and parses one
 * on demand: ListExamples gathers only names and paths, and a listing is opened when LoadExample
 * gets its entry.
 */
#include "app/examples.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <string>

#include "engine/parameterset.h"
#include "formats/parametertext.h"

QString ExampleName(const QString& fileName) {
  QString base = fileName;
  if (base.endsWith(QStringLiteral(".txt"))) base.chop(4);
  QStringList words = base.split(QLatin1Char('-'), Qt::SkipEmptyParts);
  // SkipEmptyParts lets no empty word through, so word[0] exists even for "a--b.txt", which
  // becomes "A B".
  for (QString& word : words) word[0] = word[0].toUpper();
  return words.join(QLatin1Char(' '));
}

std::vector<ExampleEntry> ListExamples() {
  std::vector<ExampleEntry> entries;
  const QDir dir(QStringLiteral(":/examples"));
  for (const QString& file : dir.entryList({QStringLiteral("*.txt")}, QDir::Files)) {
    entries.push_back({ExampleName(file), dir.filePath(file)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const ExampleEntry& a, const ExampleEntry& b) { return a.name < b.name; });
  return entries;
}

bool LoadExample(const ExampleEntry& entry, ParameterSet& p, QString& error) {
  QFile file(entry.resource);
  if (!file.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("the example \"%1\" is missing").arg(entry.name);
    return false;
  }
  const QByteArray bytes = file.readAll();
  ParameterSet read;
  std::string why;
  if (!listing::ParseParameterText(std::string_view(bytes.constData(), bytes.size()), read, why)) {
    error = QString::fromStdString(why);
    return false;
  }
  // Parsing fills a local set first, so p keeps its old values on either failure.
  p = read;
  return true;
}
