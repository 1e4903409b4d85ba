/*
 * Finds user-visible strings by number and cuts status-bar prompts out of them. LoadString answers
 * the template string and three id ranges with fixed texts before it searches the table, so a
 * table row inside one of those ranges would never be reached. CommandPrompt builds on LoadString
 * and keeps what stands before the first line break. A number without a text gives an empty string
 * from both, not an error.
 */
#include "app/resourcetables.h"

#include <utility>

namespace {
struct StringRow {
  int id;
  // LoadString decodes this as Latin-1, so UTF-8 text beyond ASCII would come out garbled; the
  // rows keep to ASCII.
  const char* text;
};

// The document template string: window title, document name, new-file type,
// filter name, extension, file-type id and file-type name.
const char* const kDocTemplateString =
    "plivet\n\nPlivet\nPlivet Files (*.hop)\n.hop\nPlivet.Document\nPlivet Document";

// Where a text has a line break, the part before it is the prompt and the part after it a short
// name. The search runs from the top and needs no sorting: 32824 stands before 32823. Ids must be
// unique, though, because the first match wins and a second row would be ignored.
constexpr StringRow kStrings[] = {
    {57344, "plivet"},
    {57345, "Ready"},
    {57600, "Create a new document\nNew"},
    {57601, "Open an existing document\nOpen"},
    {57602, "Close the active document\nClose"},
    {57603, "Save the active document\nSave"},
    {57604, "Save the active document with a new name\nSave As"},
    {57632, "Erase the selection\nErase"},
    {57633, "Erase everything\nErase All"},
    {57634, "Copy the selection and put it on the Clipboard\nCopy"},
    {57635, "Cut the selection and put it on the Clipboard\nCut"},
    {57636, "Find the specified text\nFind"},
    {57637, "Insert Clipboard contents\nPaste"},
    {57640, "Repeat the last action\nRepeat"},
    {57641, "Replace specific text with different text\nReplace"},
    {57642, "Select the entire document\nSelect All"},
    {57643, "Undo the last action\nUndo"},
    {57644, "Redo the previously undone action\nRedo"},
    {57653, "Split the active window into panes\nSplit"},
    {57664, "Display program information, version number and copyright\nAbout"},
    {57665, "Quit the application; prompts to save documents\nExit"},
    {57680, "Switch to the next window pane\nNext Pane"},
    {57681, "Switch back to the previous window pane\nPrevious Pane"},
    {59136, "EXT"},
    {59137, "CAP"},
    {59138, "NUM"},
    {59139, "SCRL"},
    {59140, "OVR"},
    {59141, "REC"},
    {59393, "Show or hide the status bar\nToggle StatusBar"},
    {32800, "Return to the previous parameters\nBack"},
    {32801, "Go forward to the next parameters\nForward"},
    {32802, "Show each zoom in a dialog before it is applied\nAsk Before Zooming"},
    {32803, "Fit the window to the whole orbit\nFit Window"},
    {32804, "Browse a gallery of random attractors for this formula\nExplore"},
    {32805, "Show a picture larger than the window scaled down to fit it\nZoom to Fit"},
    {32806, "Show the picture at its actual size, one pixel to a screen pixel\nActual Size"},
    {32807,
     "Drag over the picture with the left button to change A and B, with Ctrl C and D\nDrag "
     "Parameters"},
    {32820, "Copy the parameters to the Clipboard as text\nCopy Parameters"},
    {32821, "Replace the parameters with those on the Clipboard\nPaste Parameters"},
    {32822, "Export the picture as a PNG file that carries its parameters\nExport PNG"},
    {32824, "Render the picture afresh at another size and export it as a PNG\nExport PNG at Size"},
    {32823, "Stop the render in progress and keep what it drew\nStop Rendering"},
    {32840, "Show or hide the gamma, brightness and orbits of density pictures\nTone"},
    {32850, "Render the frames between saved parameter files into a folder\nExport Animation"},
    {32860, "Open one of the example pictures\nExamples"},
    {32900, "Change the formula, fit the window and render\nFormula"},
    {61184, "Change the window size"},
    {61185, "Change the window position"},
    {61186, "Reduce the window to an icon"},
    {61187, "Enlarge the window to full size"},
    {61188, "Switch to the next document window"},
    {61189, "Switch to the previous document window"},
    {61190, "Close the active window and prompts to save the documents"},
    {61202, "Restore the window to normal size"},
    {61203, "Activate Task List"},
};
}  // namespace

QString LoadString(int id) {
  // 128 has no row in kStrings, so this test is the only way to its text.
  if (id == 128) return QString::fromLatin1(kDocTemplateString);
  // Both ends of each range are included, and all its ids share one text. These shared texts have
  // no line break, so CommandPrompt returns them whole.
  if (id >= ID_FILE_MRU_FILE1 && id <= ID_FILE_MRU_LAST) return QStringLiteral("Open this document");
  if (id >= ID_EXAMPLE_FIRST && id <= ID_EXAMPLE_LAST)
    return QStringLiteral("Open this example picture as a new document and render it");
  if (id >= ID_FORMULA_FIRST && id <= ID_FORMULA_LAST)
    return QStringLiteral(
        "Change to this formula, keeping the parameters, fit the window and render");
  for (const StringRow& row : kStrings) {
    if (row.id == id) return QString::fromLatin1(row.text);
  }
  return QString();
}

QString CommandPrompt(int id) {
  const QString text = LoadString(id);
  // For 57601 the cut leaves "Open an existing document". For 59136 there is no break, indexOf
  // gives -1, and the whole "EXT" is returned.
  const qsizetype lineBreak = text.indexOf(QLatin1Char('\n'));
  return lineBreak < 0 ? text : text.left(lineBreak);
}
