#pragma once

// A map that keeps its keys in insertion order: a vector of entries plus an index.

#include <QHash>

#include <utility>
#include <vector>

namespace mervak {

template <typename Key, typename Value> class OrderedMap {
public:
    using Entry = std::pair<Key, Value>;

    Value& operator[](const Key& key) {
        auto it = index_.constFind(key);
        if (it != index_.constEnd()) {
            return entries_[*it].second;
        }
        index_.insert(key, entries_.size());
        entries_.emplace_back(key, Value{});
        return entries_.back().second;
    }

    void insert_or_assign(const Key& key, Value value) { (*this)[key] = std::move(value); }

    const Value* find(const Key& key) const {
        auto it = index_.constFind(key);
        return it == index_.constEnd() ? nullptr : &entries_[*it].second;
    }
    Value* find(const Key& key) {
        auto it = index_.constFind(key);
        return it == index_.constEnd() ? nullptr : &entries_[*it].second;
    }
    bool contains(const Key& key) const { return index_.contains(key); }

    // Room for `n` entries, made once rather than grown step by step.
    void reserve(std::size_t n) {
        entries_.reserve(n);
        index_.reserve(static_cast<qsizetype>(n));
    }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() {
        entries_.clear();
        index_.clear();
    }

    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    const std::vector<Entry>& entries() const { return entries_; }

    friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
        return a.entries_ == b.entries_;
    }

private:
    std::vector<Entry> entries_;
    QHash<Key, std::size_t> index_;
};

} // namespace mervak
