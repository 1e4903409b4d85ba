// The example pictures of File "Examples": parameter listings carried as
// resources (:/examples/NAME.txt, from the examples/ folder of the source
// tree), each named by its file: "amber-web.txt" is "Amber Web".
#pragma once

#include <QString>
#include <vector>

struct ParameterSet;

struct ExampleEntry {
  QString name;      // "Amber Web"
  QString resource;  // ":/examples/amber-web.txt"
};

// Every example, in the order of their names.
std::vector<ExampleEntry> ListExamples();
// "amber-web.txt" -> "Amber Web".
QString ExampleName(const QString& fileName);
// Reads an example's listing over the defaults of File New. False with a
// reason when it cannot be read.
bool LoadExample(const ExampleEntry& entry, ParameterSet& p, QString& error);
