// A plug-in library whose manifest code throws a standard exception while it
// is being loaded, as a faulty camera maker's library might: the loader must
// turn that into its own load failure.

#include <stdexcept>

#include <Poco/ClassLibrary.h>

extern "C" __attribute__((visibility("default"))) bool pocoBuildManifest(Poco::ManifestBase*) {
    throw std::runtime_error("manifest failed");
}
