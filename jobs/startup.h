#ifndef STARTUP_H
#define STARTUP_H

// Start-up of the core, for the program and qvpack alike: the settings and
// the registry, the import of an older registry, and the recovery of a
// change that a crash interrupted.
namespace Common {

// Builds the one Settings instance (Common::ApplicationSettings).
void init();
// Lets every Settings read stored packages, to import or rebuild a registry
// from them (init() does this first).
void useStoredPackages();

} // namespace Common

#endif
