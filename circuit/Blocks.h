#pragma once

#include <cstdint>

// The per-channel signal processor: the circuit and its bypass side by side, with the one in
// force reached through a table of per-sample functions. Switching alternatives is a pointer
// store between blocks and keeps the circuit's states.
template <class Primary, class Bypass>
struct Blocks
{
    // Takes the Blocks and reaches the alternative as a member: no pointer conversion from the
    // index byte to the alternative, which the standard allows only for standard-layout types.
    using SampleFunction = double (*) (Blocks& blocks, double sample) noexcept;

    template <class Model>
    struct Alternative
    {
        std::uint8_t alternativeIndex;
        Model model;
    };

    explicit Blocks (double sampleRate)
        : chainAlternative { 0, Primary (sampleRate) },
          bypassAlternative { 1, Bypass {} },
          activeBlock (&chainAlternative.alternativeIndex)
    {
    }

    // The second channel's blocks: its circuit runs the tables of `tableOwner`'s.
    Blocks (double sampleRate, const Blocks& tableOwner)
        : chainAlternative { 0, Primary (sampleRate, tableOwner.chain()) },
          bypassAlternative { 1, Bypass {} },
          activeBlock (&chainAlternative.alternativeIndex)
    {
    }

    Blocks (const Blocks&) = delete;
    Blocks& operator= (const Blocks&) = delete;

    double processSample (double sample) noexcept
    {
        return processTable[*activeBlock] (*this, sample);
    }

    void selectChain (bool effectOn) noexcept
    {
        activeBlock = effectOn ? &chainAlternative.alternativeIndex : &bypassAlternative.alternativeIndex;
    }

    bool chainIsActive() const noexcept { return activeBlock == &chainAlternative.alternativeIndex; }

    Primary& chain() noexcept { return chainAlternative.model; }
    const Primary& chain() const noexcept { return chainAlternative.model; }

    Alternative<Primary> chainAlternative;
    Alternative<Bypass> bypassAlternative;
    std::uint8_t* activeBlock;

private:
    // Entry `index` of processTable: the alternative whose index byte holds `index`.
    template <int index>
    static double processAlternative (Blocks& blocks, double sample) noexcept
    {
        if constexpr (index == 0)
            return blocks.chainAlternative.model.processSample (sample);
        else
            return blocks.bypassAlternative.model.processSample (sample);
    }

public:
    // Fixed at compile time: every instance would write the same two entries, and doing it at run
    // time would race with another instance's audio thread reading them.
    static constexpr SampleFunction processTable[2] = { &processAlternative<0>, &processAlternative<1> };
};
