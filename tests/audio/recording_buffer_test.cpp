// The recording storage: chunk boundaries, growth past the reservation, and a reader running
// alongside the writer.

#include "recording_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

namespace parlomi::audio {
namespace {

// Starting at the current position makes each sample equal to its index, so a lost, repeated or
// swapped sample shows. Floats hold whole numbers exactly up to 2^24, well above the 256000
// reached in the last test.
std::vector<float> ramp(float first, std::size_t count) {
    std::vector<float> v(count);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(RecordingBuffer, BlocksAcrossChunkBoundariesComeBackInOrder) {
    RecordingBuffer buffer(/*reserved_samples=*/20, /*chunk_samples=*/8);
    // 20 samples round up to 3 chunks of 8, which is room for 24, so the 22 appended below fit
    // without growth.
    EXPECT_EQ(buffer.reserved_chunks(), 3u);
    EXPECT_EQ(buffer.allocated_chunks(), 3u) << "the reservation is allocated up front";

    std::vector<float> expected;
    // The blocks end at 3, 8, 9 and 22, and the last one runs across the boundary at 16.
    for (std::size_t size : {3u, 5u, 1u, 13u}) {  // ends exactly on, before and after boundaries
        const auto block = ramp(static_cast<float>(expected.size()), size);
        buffer.append(block.data(), block.size());
        expected.insert(expected.end(), block.begin(), block.end());
    }
    EXPECT_EQ(buffer.size(), 22u);
    EXPECT_EQ(buffer.to_vector(), expected);
    EXPECT_EQ(buffer.dropped(), 0u);
}

TEST(RecordingBuffer, GrowsByWholeChunksAndClearGivesTheGrowthBack) {
    RecordingBuffer buffer(16, 8);
    // Five chunks hold 40 samples, so the 41st needs a sixth.
    const auto block = ramp(0.0f, 41);
    buffer.append(block.data(), block.size());
    EXPECT_EQ(buffer.allocated_chunks(), 6u);
    EXPECT_EQ(buffer.to_vector(), block);

    buffer.clear();
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_TRUE(buffer.to_vector().empty());
    EXPECT_EQ(buffer.allocated_chunks(), 2u) << "back to the reservation";

    // Writing must restart at position zero after a clear, and 10 samples reach into the second
    // chunk again.
    buffer.append(block.data(), 10);
    EXPECT_EQ(buffer.to_vector(), ramp(0.0f, 10));
}

TEST(RecordingBuffer, WhatDoesNotFitTheChunkTableIsCountedAsDropped) {
    // Two chunks of 8 hold 16 samples; of 20 the first 16 stay and the last 4 are counted.
    RecordingBuffer buffer(8, 8, /*max_chunks=*/2);
    const auto block = ramp(0.0f, 20);
    buffer.append(block.data(), block.size());
    EXPECT_EQ(buffer.size(), 16u);
    EXPECT_EQ(buffer.dropped(), 4u);
    EXPECT_EQ(buffer.to_vector(), ramp(0.0f, 16));
}

TEST(RecordingBuffer, ReaderAlongsideTheWriterAlwaysSeesAConsistentPrefix) {
    // Tiny chunks make the writer grow the table all the time while the reader copies.
    RecordingBuffer buffer(64, 64, 4096);
    // This fills 4000 chunks, below the table's 4096, so nothing is dropped and the final size can
    // be compared exactly.
    constexpr std::size_t kTotal = 64 * 4000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // 37 does not divide 64, so the blocks cross chunk boundaries at changing offsets.
        std::vector<float> block(37);
        for (std::size_t written = 0; written < kTotal;) {
            const std::size_t n = std::min(block.size(), kTotal - written);
            std::iota(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n),
                      static_cast<float>(written));
            buffer.append(block.data(), n);
            written += n;
        }
        done = true;
    });
    std::size_t checks = 0;
    bool consistent = true;
    // The second condition makes the reader copy at least once even when the writer finishes
    // first.
    while (!done || checks == 0) {
        const auto seen = buffer.to_vector();
        // Any length is accepted, since the writer is still appending; only the content is
        // checked. One mismatch stays recorded, and the loop still runs on to the join.
        for (std::size_t i = 0; i < seen.size() && consistent; ++i) {
            consistent = seen[i] == static_cast<float>(i);
        }
        ++checks;
    }
    writer.join();
    EXPECT_TRUE(consistent);
    EXPECT_EQ(buffer.size(), kTotal);
    EXPECT_EQ(buffer.to_vector(), ramp(0.0f, kTotal));
}

}  // namespace
}  // namespace parlomi::audio
