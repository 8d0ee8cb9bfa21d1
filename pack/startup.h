#ifndef STARTUP_H
#define STARTUP_H

// Start-up of the core, for the program and qvpack alike: the settings, the
// ownership map read from the package store, and the recovery of a change
// that a crash interrupted.
namespace Common {

// Builds the one Settings instance (Common::ApplicationSettings) and the
// ownership map of the installed packages.
void Init();

// Makes every Settings read the file sets of installed packages from their
// stored copies (Init does this first).
void UseStoredPackages();

} // namespace Common

#endif
