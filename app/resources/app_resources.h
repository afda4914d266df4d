// The application's resource script (its .rc file): every dialog template,
// icon, menu and cursor of the program, numbered as app/resource.h says.
// Adding it to the program's module is what linking the compiled script
// does; the WAVE clips are made at build time and added beside it
// (RegisterSpeakerClipResources).
#pragma once
#include <resource_script.h>

const rc::Script& OrvaneAudioCenterScript();
// A template of the script (null when there is none of that id).
const rc::Dialog* FindAppDialog(WORD id);
// Adds the script to `module` (NULL: the program).
BOOL AddAppResources(HMODULE module);
