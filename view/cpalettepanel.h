// The Tone panel's look of a picture: its palette, picked from preview
// strips (the built-in palettes and the document's own), reversed or not,
// edited in a gradient editor or imported from a GIMP gradient or palette
// file; and the exposure, vibrancy, background colour and smoothing of a
// density picture. Each change is signalled at once, to be re-toned.
#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "engine/palette.h"
#include "engine/parameterset.h"

class CGradientEditor;
class PlatformDialogs;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QVBoxLayout;

class CPalettePanel : public QWidget {
  Q_OBJECT

 public:
  explicit CPalettePanel(QWidget* parent = nullptr);

  // The file and colour dialogs come through `dialogs`; none: Import and the
  // colour buttons do nothing.
  void SetDialogs(PlatformDialogs* dialogs);

  // Shows the palette and look fields of `p`, without emitting anything.
  void ShowParameters(const ParameterSet& p);
  // The values as the panel holds them: those last shown, with the user's
  // changes since.
  const ParameterSet& Values() const { return m_values; }

  // The name a palette edited from a built-in one takes.
  static constexpr const char* kEditedName = "Custom";

  // "Import...": asks for a GIMP gradient (.ggr) or palette (.gpl) and makes
  // it the document's palette, kept whole; a file that cannot be read is
  // reported ("line N: ...") and changes nothing. False when nothing was
  // imported.
  bool ImportPalette();
  // The background button: asks for the colour.
  bool ChooseBackground();

 signals:
  // The user changed a field the panel edits: `values` is Values().
  void lookChanged(const ParameterSet& values);

 private:
  // Takes a palette of the user's own (imported or edited) as the
  // document's and as the list's own entry.
  void TakeOwnPalette(const std::string& name, const std::string& stops);
  // Shows the palette of `p` in the editor: as stops to edit, or whole. The
  // stops the user is editing stay, however many there are.
  void ShowInEditor(const ParameterSet& p);
  // The constructor's parts: the list, the editor and their buttons; the
  // look of the counts; the signals of them all.
  void AddPaletteControls(QVBoxLayout& layout);
  void AddLookControls(QVBoxLayout& layout);
  void ConnectControls();
  // "Add": a stop halfway between the picked one and the next.
  void OnAddStop();
  // The palette shown whole becomes a few stops to edit.
  void OnEditRequested();
  void OnPicked(int row);
  void OnStopsEdited();
  void ShowStopPosition();
  void ShowStrips();
  void ShowBackground();
  void Changed();

  QListWidget* m_list;
  QCheckBox* m_reversed;
  CGradientEditor* m_editor;
  QDoubleSpinBox* m_stopPosition;
  QPushButton* m_stopColour;
  QPushButton* m_addStop;
  QPushButton* m_removeStop;
  QPushButton* m_editStops;
  QPushButton* m_import;
  QComboBox* m_exposure;
  QDoubleSpinBox* m_vibrancy;
  QSlider* m_vibrancySlider;
  QPushButton* m_background;
  QDoubleSpinBox* m_smoothing;
  QSlider* m_smoothingSlider;
  QLabel* m_note;
  PlatformDialogs* m_dialogs = nullptr;
  ParameterSet m_values;
  // The palette of the user's own that the list offers: the document's, or
  // the last one used. Empty stops: none.
  std::string m_ownName;
  std::string m_ownStops;
  // The palette the editor shows as a few stops, asked to edit and not yet
  // edited; nothing otherwise.
  std::optional<Palette> m_fittedFrom;
};
