// Registration of a menu command: its object, name, icon and help text.
#pragma once

#include "c4d.h"

// Registers a new zero-filled T under id, named and described by the string nameId, with
// the icon file of the resource folder. The host refuses a command that could not be made.
template <class T>
Bool RegisterMenuCommand(Int32 id, Int32 nameId, const char* iconFile) {
  T* command = NewObjClear<T>();
  const String name = GeLoadString(nameId);
  AutoBitmap icon(GeGetPluginResourcePath() + Filename(iconFile), 1.0);
  return RegisterCommandPlugin(id, name, 0, icon, GeLoadString(nameId), command);
}
