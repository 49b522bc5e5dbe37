#include "engine/Engine.h"

// Not built yet: the engine holds its tables and settings but plays nothing.

OrganEngine::OrganEngine()
{
    for (auto& table : voiceOf)
        for (auto& v : table)
            v = -1;
    random.setSeedRandomly();
}

void OrganEngine::prepare(double rate)
{
    sampleRate = rate;
}

void OrganEngine::noteOn(int, int) {}
void OrganEngine::noteOff(int, int) {}
void OrganEngine::setSustain(bool down)
{
    sustain = down;
}
void OrganEngine::allNotesOff(bool) {}
void OrganEngine::render(float*, float*, int) {}
