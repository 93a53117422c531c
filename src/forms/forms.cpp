// The forms layer's start-up.

#include "forms/forms.h"

#include "platform/dos_errors.h"
#include "screen/keyboard.h"

namespace adrfix::forms {

void InitForms(Settings& settings, ScreenSaver& saver, ParamFileReader& params,
               platform::Files& files) {
  // 1. The start values of every setting; the saver becomes the idle hook.
  settings.AttrAV = 0x70;
  settings.AttrIV = 0x07;
  settings.AttrEV = 0x0F;
  settings.BlankEmptyValues = true;
  settings.SaverDelay = 150;
  saver.Install();

  // 2. The site's attributes.
  params.Read(kParamFileName, settings);

  // 3. Shown values take the prompt attribute.
  settings.FieldAttr = settings.AttrAV;

  // 4. The data directory starts as the current directory.
  std::string current;
  if (files.CurrentDirectory(current) == platform::dos::kOk) settings.DataPath = current;

  // 5. The field editor's entry characters and the picker's start cell.
  settings.EntryCharacters.reset();
  for (const char c : kEntryCharacters) settings.EntryCharacters.set(static_cast<unsigned char>(c));
  settings.PickerPosition = GridCell{8, 1};
}

}  // namespace adrfix::forms
