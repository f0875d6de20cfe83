#pragma once
// The line that says why a program file did not load, in the window's language (0 Chinese, any
// other value English). It follows the window's own "Fail to Open File" / "Fail to Load Program File".

#include "image/program_image.h"

#include <string>

std::string LoadFailureText(const LoadReport& report, const std::string& fileName, int language);
