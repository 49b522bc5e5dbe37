#include "processor/LibraryCache.h"

// Not built yet: no folder is ever loaded, so every instance stays without a library.

LibraryCache::LibraryCache() = default;
LibraryCache::~LibraryCache() = default;

void LibraryCache::request(const juce::String&) {}

std::shared_ptr<OrganLibrary> LibraryCache::get(const juce::String&) const
{
    return {};
}
