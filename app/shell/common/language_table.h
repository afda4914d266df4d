// The languages of the application's texts: codes by language index, and the
// index chosen from a system locale.
#pragma once
#include <windows.h>

constexpr int kLanguageCount = 31;
extern const char* const kLanguageCodes[kLanguageCount];

// The language index for a locale's primary and sub-language ids.
int LanguageIndexForLocale(unsigned primaryLanguage, unsigned subLanguage);
