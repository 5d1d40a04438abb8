// Texts of the fisheye overlays: time code, frame number, date and the splitting of texts
// into lines.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "c4d.h"

class OrbeloVP;

// MMM:SS.FF: minutes, seconds and the frame within the second.
std::string FormatTimecode(const BaseTime& time, Float fps);
// At least six characters, filled with '0' on the left; 64 bits, as a frame count may need.
std::string FormatFrameNumber(Int64 frame);
// DD/MM/YYYY HH:MM:SS of the current local time.
std::string FormatDateTime();
// DD/MM/YYYY HH:MM:SS of a calendar time.
std::string FormatDateTime(const std::tm& local);
// The pieces between the "\n" separators; empty pieces stay.
std::vector<String> SplitString(const String& text);
// The six lines of the information block of the video post's current pass, joined by "\n".
String InformationText(const OrbeloVP& vp);
