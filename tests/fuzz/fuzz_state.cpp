// Feeds arbitrary bytes to setStateInformation as a host's saved state. Every parameter must
// stay a finite value within its range, and restoring the instance's own save afterwards
// must change nothing. Inputs that start with "VC2!" and a length reach the XML parser.
// Inputs must be large enough to nest elements past the stack (scripts/fuzz.sh runs it
// with the seeds in tests/fuzz/corpus/state, the state's words and -max_len of 1 MiB).

#include "support/ProcessorAccess.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
OrganProcessor* processor = nullptr;

void require(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    juce::MessageManager::getInstance();
    processor = new OrganProcessor(); // lives for the whole run
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The host hands over exactly size bytes; a copy of that size lets the address
    // sanitizer see any read past them. The "folder" attribute is renamed: a folder the
    // input names would be scanned for real (the tests cover the folder rules).
    std::vector<uint8_t> bytes(data, data + size);
    const std::string folderName = "folder";
    for (auto at = std::search(bytes.begin(), bytes.end(), folderName.begin(), folderName.end()); at != bytes.end();
         at = std::search(at, bytes.end(), folderName.begin(), folderName.end()))
        *(at + 2) = '1';
    processor->setStateInformation(bytes.empty() ? nullptr : bytes.data(), (int) bytes.size());

    std::vector<float> values;
    for (size_t i = 0; i < internals(*processor).paramList.size(); ++i)
    {
        const auto& range = internals(*processor).paramList[i]->getNormalisableRange();
        const float value = internals(*processor).rawValues[i]->load();
        require(std::isfinite(value) && value >= range.start && value <= range.end);
        values.push_back(value);
    }
    require(std::isfinite(internals(*processor).zoom.load()));

    // Restoring the instance's own save changes nothing. (The saved text of a value can
    // differ from the text it was restored from; the value it gives cannot.)
    const float zoom = internals(*processor).zoom.load();
    const auto config = internals(*processor).uiConfigJson;
    const auto folder = internals(*processor).sampleFolder;
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    processor->setStateInformation(saved.getData(), (int) saved.getSize());
    for (size_t i = 0; i < values.size(); ++i)
        require(internals(*processor).rawValues[i]->load() == values[i]);
    require(internals(*processor).zoom.load() == zoom);
    require(internals(*processor).uiConfigJson == config);
    require(internals(*processor).sampleFolder == folder);
    return 0;
}
