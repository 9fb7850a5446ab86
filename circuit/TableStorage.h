#pragma once

#include <memory>
#include <utility>

// Where a stage's tables live. The stage that renders them, channel 0's, owns them; the same
// stage of the other channel views them and so runs the very same coefficients without a copy
// of its own. That keeps channel 1's share of every hand-over independent of the tables' size:
// the owner's flip switches both channels at once, and nothing is mirrored.
//
// Sharing is safe under the hand-over's rules: set-ups write only the halves and pending sets
// that no lookup reads, and the lookups of both channels run on the one audio thread. Only the
// tables' scratch members are written by both channels' lookups, and they carry nothing from
// one lookup to the next.
template <class Tables>
class TableStorage
{
public:
    template <class... Arguments>
    static TableStorage owning (Arguments&&... arguments)
    {
        TableStorage storage;
        storage.owned = std::make_unique<Tables> (std::forward<Arguments> (arguments)...);
        storage.tables = storage.owned.get();
        return storage;
    }

    // The view must not outlive `owner`'s stage; a holder destroys channel 1 before channel 0.
    static TableStorage viewing (const TableStorage& owner) noexcept
    {
        TableStorage storage;
        storage.tables = owner.tables;
        return storage;
    }

    Tables& operator*() const noexcept { return *tables; }
    Tables* operator->() const noexcept { return tables; }

    // Whether this stage renders the tables (channel 0's or a stage of its own).
    bool ownsTables() const noexcept { return owned != nullptr; }

private:
    TableStorage() = default;

    std::unique_ptr<Tables> owned;
    Tables* tables = nullptr;
};
