// A per-channel table that grows with the channels in use.
//
// Channel numbers reach from the console (0) over the streams to the remote
// console, the scratch slot and the remote-command capture channels, far
// above the streams of a small node.  A table keeps its slots in blocks of
// 64 channels, each allocated the first time one of its channels is used,
// so that its memory follows the stations that are (or were) connected, not
// the highest number a channel may have.  A slot never moves: a reference
// to it stays valid for the life of the table, whatever other channels are
// added meanwhile.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <type_traits>
#include <vector>

template <class T>
class ChannelTable {
 public:
  static constexpr int BLOCK = 64;

  ChannelTable() = default;
  explicit ChannelTable(const T& initial) : initial_(initial) {}
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;
  ~ChannelTable() {
    for (Block* block : blocks_) delete block;
  }

  // The slot of a channel, allocated (with the table's initial value) when
  // its block is first used.  A negative number names a slot of its own
  // that no channel shares.
  template <std::integral I>
  T& operator[](I channel) {
    if constexpr (std::is_signed_v<I>)
      if (channel < 0) return nowhere_;
    size_t b = static_cast<size_t>(channel) / BLOCK;
    if (b < blocks_.size()) [[likely]] {
      Block* block = blocks_[b];
      if (block) [[likely]]
        return (*block)[static_cast<size_t>(channel) % BLOCK];
    }
    return allocate(static_cast<size_t>(channel));
  }

  // The slot of a channel without allocating: null when its block has never
  // been used (the slot then holds the initial value).
  template <std::integral I>
  const T* find(I channel) const {
    if constexpr (std::is_signed_v<I>)
      if (channel < 0) return nullptr;
    size_t b = static_cast<size_t>(channel) / BLOCK;
    if (b >= blocks_.size() || !blocks_[b]) return nullptr;
    return &(*blocks_[b])[static_cast<size_t>(channel) % BLOCK];
  }

  template <std::integral I>
  T* find(I channel) {
    return const_cast<T*>(static_cast<const ChannelTable*>(this)->find(channel));
  }

  // The value of a channel's slot, without allocating.
  template <std::integral I>
  const T& get(I channel) const
    requires std::is_copy_assignable_v<T>
  {
    const T* p = find(channel);
    return p ? *p : initial_;
  }

  // Every slot, those of blocks not allocated yet included, takes `value`.
  void fill(const T& value)
    requires std::is_copy_assignable_v<T>
  {
    initial_ = value;
    for (auto& block : blocks_)
      if (block) block->fill(value);
  }

  // Calls f(channel, slot) for the allocated slots of channels first..last,
  // in order, until f answers true; true when it did.  Blocks never used
  // are passed over whole.
  template <class F>
  bool any(int first, int last, F f) const {
    if (first < 0) first = 0;
    for (int c = first; c <= last;) {
      size_t b = static_cast<size_t>(c) / BLOCK;
      if (b >= blocks_.size()) return false;
      const Block* block = blocks_[b];
      int blockEnd = static_cast<int>((b + 1) * BLOCK) - 1;
      int stop = blockEnd < last ? blockEnd : last;
      if (block)
        for (; c <= stop; ++c)
          if (f(c, (*block)[static_cast<size_t>(c) % BLOCK])) return true;
      c = stop + 1;
    }
    return false;
  }

  // Calls f(channel, slot) for every allocated slot, in channel order.
  template <class F>
  void forEach(F f) {
    for (size_t b = 0; b < blocks_.size(); ++b) {
      if (!blocks_[b]) continue;
      for (size_t i = 0; i < BLOCK; ++i) f(static_cast<int>(b * BLOCK + i), (*blocks_[b])[i]);
    }
  }

  // Iteration over the allocated slots, in channel order.
  class iterator {
   public:
    iterator(ChannelTable* t, size_t block, size_t index) : t_(t), b_(block), i_(index) { settle(); }
    T& operator*() const { return (*t_->blocks_[b_])[i_]; }
    iterator& operator++() {
      if (++i_ == BLOCK) {
        i_ = 0;
        ++b_;
      }
      settle();
      return *this;
    }
    bool operator==(const iterator& o) const { return b_ == o.b_ && i_ == o.i_; }

   private:
    void settle() {
      while (b_ < t_->blocks_.size() && !t_->blocks_[b_]) ++b_;
      if (b_ >= t_->blocks_.size()) i_ = 0;
    }
    ChannelTable* t_;
    size_t b_;
    size_t i_;
  };
  iterator begin() { return iterator(this, 0, 0); }
  iterator end() { return iterator(this, blocks_.size(), 0); }

  // Bytes held by the allocated blocks (for the memory figures).
  size_t allocatedBytes() const {
    size_t n = blocks_.capacity() * sizeof(blocks_[0]);
    for (const Block* block : blocks_)
      if (block) n += sizeof(Block);
    return n;
  }

 private:
  using Block = std::array<T, BLOCK>;

  // The slot of a channel whose block is not there yet (out of line: the
  // look-up of a slot in use is inlined wherever a table is read).
  [[gnu::noinline]] T& allocate(size_t channel) {
    size_t b = channel / BLOCK;
    if (b >= blocks_.size()) blocks_.resize(b + 1);
    auto& block = blocks_[b];
    if (!block) {
      block = new Block();
      if constexpr (std::is_copy_assignable_v<T>) block->fill(initial_);
    }
    return (*block)[channel % BLOCK];
  }

  T initial_{};
  T nowhere_{};
  std::vector<Block*> blocks_;  // owned; null until used
};
