#ifndef STARTUP_H
#define STARTUP_H

#include "migration.h"

#include <memory>

class RegistryView;

// Start-up of the core, for the program and qvpack alike: the registry, the
// import of an older registry, and the recovery of a change that a crash
// interrupted.
namespace Common {

// The registry as this program sees it, for its caller to hold: made on a
// first start, imported from an older registry once, any interrupted change
// finished or undone.
std::unique_ptr<RegistryView> openRegistryView();
// Lets every RegistryView read stored packages, to import or rebuild a registry
// from them (openRegistryView() does this first).
void useStoredPackages();
// What a package's stored copy says about itself, with the hash of every
// entry it carries, for the import or the rebuild of a registry.
Registry::StoredPackage readStoredPackage(const QString &path);

} // namespace Common

#endif
