// Console, files, events, allocation and the module's own services.
#pragma once

#include <cstring>
#include <map>
#include <new>
#include <utility>

#include "c4d_string.h"

// Prints one line on the host console.
void GePrint(const String& text);
Bool GeFExist(const Filename& name, Bool isDirectory = false);
void EventAdd(Int32 flags = 0);

// Message boxes: the style and the button the user answered with.
enum class GEMB : Int32 { OK = 0, YESNO = 4, ICONQUESTION = 32 };
constexpr GEMB operator|(GEMB a, GEMB b) { return GEMB(Int32(a) | Int32(b)); }
enum class GEMB_R : Int32 { V_OK = 1, V_CANCEL = 2, V_YES = 6, V_NO = 7 };
GEMB_R GeOutString(const String& text, GEMB flags);
// Opens a web address in the system's browser.
Bool GeOpenHTML(const String& webaddress);
// Runs a host or plug-in command.
void CallCommand(Int32 id, Int32 subid = 0);
constexpr Int32 HOST_COMMAND_RENDER_SETTINGS = 12161;
enum class DRAWFLAGS : Int32 { NONE = 0, FORCEFULLREDRAW = 0x8000 };
class BaseDraw;
// Redraws the views (all of them without bd).
Bool DrawViews(DRAWFLAGS flags, BaseDraw* bd = nullptr);

// Allocates a zero-filled object and constructs it; null when memory runs out. Delete with delete.
template <class T, class... Args>
T* NewObjClear(Args&&... args) {
  void* mem = ::operator new(sizeof(T), std::nothrow);
  if (!mem) return nullptr;
  std::memset(mem, 0, sizeof(T));
  return new (mem) T(std::forward<Args>(args)...);
}

// Host memory: a block of size bytes, null when memory runs out; DeleteMem frees it and
// clears the pointer.
void* NewMemBlock(Int size);
void FreeMemBlock(void* mem);
template <class T>
void DeleteMem(T*& mem) {
  FreeMemBlock(mem);
  mem = nullptr;
}

// The module's string table, read from its resource folder.
class GeResource {
 public:
  // Loads the table of the resource folder at path; false when it is missing or damaged.
  Bool Init(const Filename& path);
  void Free() { strings_.clear(); }
  // The text of id, or an empty string.
  String LoadString(Int32 id) const;

 private:
  std::map<Int32, String> strings_;
};

// Services compiled into each module.
extern GeResource g_resource;
String GeLoadString(Int32 id);
// The module's folder.
Filename GeGetPluginPath();
// The module's resource folder, GeGetPluginPath() + "res".
Filename GeGetPluginResourcePath();

// Messages handed to PluginMessage.
constexpr Int32 C4DMSG_PRIORITY = 0;
constexpr Int32 C4DPL_INIT_SYS = 1;

// Entry points a module implements.
Bool PluginStart();
void PluginEnd();
Bool PluginMessage(Int32 id, void* data);

// What the host hands a module at its first initialisation call.
struct C4DHostInterface {
  Int32 apiVersion = 0;
  const char* pluginPath = nullptr;
};

// A module's declaration: identifier and framework dependencies (may be absent).
struct C4DModuleDeclaration {
  const char* identifier = nullptr;
  const char* const* dependencies = nullptr;
  Int32 dependencyCount = 0;
};

// Actions of the module entry `c4d_main(action, p1, p2, p3)`.
enum : Int32 {
  C4DPL_ACTION_INIT = 1,     // p1: C4DHostInterface*; answers 1 when the module accepts the host
  C4DPL_ACTION_START = 2,    // answers 1 when the plug-in started
  C4DPL_ACTION_MESSAGE = 3,  // p1: message id (as intptr_t), p2: data; answers 1 or -1
  C4DPL_ACTION_END = 4,
  C4DPL_ACTION_DECLARE = 5,  // answers 1 and stores a C4DModuleDeclaration* into *p1, or 0
};
using C4DMainFunction = Int32(Int32 action, void* p1, void* p2, void* p3);
