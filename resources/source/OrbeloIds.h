// Plug-in ids, string resource ids and the version of this build.
#pragma once

#include "c4d.h"

// Fixed ids that the host uses to tell apart the plug-in's video post, tag and commands, followed
// by the ids of entries in the plug-in's string resource. Registrations, lookups and GeLoadString
// calls elsewhere use these values, so they must match the resource files. The legacy build
// reports its own version and build number.
constexpr Int32 ID_ORBELOVP = 1033675;
constexpr Int32 ID_ORBELOTAG = 1035138;
constexpr Int32 ID_ORBELOCREATE_FULLDOME = 1036701;
constexpr Int32 ID_ORBELOCREATE_FISHEYE = 1035136;
constexpr Int32 ID_ORBELOCREATE_LITTLEPLANET = 1036687;
constexpr Int32 ID_ORBELOCREATE_PANORAMA = 1035137;
constexpr Int32 ID_ORBELOCREATE_CYLINDRICAL = 1036297;
constexpr Int32 ID_ORBELOCREATE_CUBEMAP = 1036110;
constexpr Int32 ID_ORBELO_MANUAL = 1041519;
constexpr Int32 ID_ORBELO_EXAMPLES = 1041520;
constexpr Int32 ID_XYPAD = 1036905;

// IDS_ values index the string table read by GeLoadString, a separate range from the plug-in ids
// above.
constexpr Int32 IDS_ORBELOVP = 10000;
constexpr Int32 IDS_ORBELOTAG = 10001;
constexpr Int32 IDS_ORBELOCREATE_FULLDOME = 10002;
constexpr Int32 IDS_ORBELOCREATE_FISHEYE = 10003;
constexpr Int32 IDS_ORBELOCREATE_LITTLEPLANET = 10004;
constexpr Int32 IDS_ORBELOCREATE_PANORAMA = 10005;
constexpr Int32 IDS_ORBELOCREATE_CUBEMAP = 10006;
constexpr Int32 IDS_ORBELOCREATE_CYLINDRICAL = 10007;
constexpr Int32 IDS_SETRES_QUESTION = 10012;
constexpr Int32 IDS_SETRES_SAME = 10013;
constexpr Int32 IDS_ORBELO_MANUAL = 10014;
constexpr Int32 IDS_ORBELO_EXAMPLES = 10015;

// The product web page, opened from the video post's header and web-site button.
constexpr const char* ORBELO_WEB_PAGE = "https://orbelo.example.com/";

#ifdef ORBELO_LEGACY_API
constexpr const char* ORBELO_VERSION = "2.2.1";
constexpr const char* ORBELO_BUILD = "008";
#else
constexpr const char* ORBELO_VERSION = "2.3.1";
constexpr const char* ORBELO_BUILD = "011";
#endif
