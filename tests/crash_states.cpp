/*
 * Rebuilds in memory the file contents a power loss could leave, from the writes and syncs a run
 * recorded. For each point in that log, the synced writes are laid on the initial files, then
 * chosen subsets of the unsynced ones, and perhaps a part of the next write. Writes go on in log
 * order, so a later one covers an earlier one where they overlap. The random generator has a fixed
 * seed, so the same log gives the same states.
 */
#include "crash_states.h"

#include <random>
#include <string>

namespace orvane::test {
namespace {

// A leading "./" is dropped first; an absolute path then becomes a memory key without its slash,
// and any other name is taken as lying in the Belmarq directory.
std::string board_relative(const std::string& path) {
  std::string name = path.rfind("./", 0) == 0 ? path.substr(2) : path;
  if (name.rfind("/", 0) == 0) return memory_key(name.substr(1));
  return std::string(kBelmarqDir) + "/" + name;
}

}  // namespace

CrashStates crash_states(const Files& initial, const std::vector<OpRecord>& log) {
  struct Event {
    bool sync;
    std::string file;
    std::uint64_t offset;
    Bytes data;
  };
  std::vector<Event> events;
  for (const OpRecord& op : log) {
    if (op.op == Op::kWrite || op.op == Op::kSync) {
      events.push_back({op.op == Op::kSync, board_relative(op.path), op.offset, op.data});
    }
  }
  auto apply = [](Files& files, const Event& e, std::size_t length) {
    Bytes& bytes = files[e.file];  // the journal is made by the run
    // When a later write survives and an earlier one does not, the gap between them is filled with
    // zeros.
    if (bytes.size() < e.offset + length) bytes.resize(e.offset + length);
    std::copy_n(e.data.begin(), length, bytes.begin() + static_cast<long>(e.offset));
  };

  std::mt19937 random(20261222);
  std::set<Files> states;
  std::size_t built = 0;
  for (std::size_t p = 0; p <= events.size(); ++p) {
    Files durable = initial;
    std::vector<const Event*> unsynced;
    for (std::size_t i = 0; i < p; ++i) {
      const Event& e = events[i];
      if (!e.sync) {
        unsynced.push_back(&e);
        continue;
      }
      // A sync makes durable every earlier write to its file.
      std::vector<const Event*> rest;
      for (const Event* w : unsynced) {
        if (w->file == e.file) {
          apply(durable, *w, w->data.size());
        } else {
          rest.push_back(w);
        }
      }
      unsynced = rest;
    }
    const std::size_t u = unsynced.size();
    std::vector<std::vector<bool>> subsets;
    if (u <= 10) {
      // Each bit stands for one write: with three writes, bits = 5 keeps the first and the third.
      for (std::uint32_t bits = 0; bits < (1u << u); ++bits) {
        std::vector<bool> keep(u);
        for (std::size_t i = 0; i < u; ++i)
          keep[i] = (bits >> i) & 1;
        subsets.push_back(keep);
      }
    } else {
      // Eleven writes would give 2048 subsets; this sample takes 2 + 22 + 256 = 280.
      subsets.push_back(std::vector<bool>(u, false));
      subsets.push_back(std::vector<bool>(u, true));
      for (std::size_t i = 0; i < u; ++i) {
        std::vector<bool> one(u, false), all_but_one(u, true);
        one[i] = true;
        all_but_one[i] = false;
        subsets.push_back(one);
        subsets.push_back(all_but_one);
      }
      for (int k = 0; k < 256; ++k) {
        std::vector<bool> keep(u);
        for (std::size_t i = 0; i < u; ++i)
          keep[i] = random() & 1;
        subsets.push_back(keep);
      }
    }
    // A tear of 0 means nothing of the next write arrived. Its whole arrival is covered at the
    // next p, where it is among the unsynced.
    std::vector<std::size_t> tears = {0};
    if (p < events.size() && !events[p].sync) {
      const std::size_t len = events[p].data.size();
      tears = {0, 1, len / 2, len - 1};
    }
    for (const std::vector<bool>& keep : subsets) {
      for (std::size_t tear : tears) {
        Files state = durable;
        for (std::size_t i = 0; i < u; ++i) {
          if (keep[i]) apply(state, *unsynced[i], unsynced[i]->data.size());
        }
        if (tear > 0) apply(state, events[p], tear);
        states.insert(state);
        ++built;
      }
    }
  }

  return {states, built, events.size()};
}

}  // namespace orvane::test
