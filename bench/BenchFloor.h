#pragma once
// The floor of the playback benchmarks: libjpeg-turbo (its SIMD code, the default accurate integer
// transform) decoding the planes of a recording whole, frame by frame, on a number of threads that
// take the next plane as they finish one, each with one decompress object and one output buffer
// made once and reused. The frames are those of a recording of `frames` frames cycling through
// the distinct planes, as BenchRecording.h writes it.
#include "BenchRecording.h"

#include <jpeglib.h>
#include <pthread.h>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <thread>
#include <vector>

namespace bench {

class FloorDecoder
{
public:
    FloorDecoder()
    {
        m_info.err = jpeg_std_error(&m_error.mgr);
        m_error.mgr.error_exit = OnError;
        m_error.mgr.output_message = [](j_common_ptr) {};
        jpeg_create_decompress(&m_info);
    }
    ~FloorDecoder() { jpeg_destroy_decompress(&m_info); }
    FloorDecoder(FloorDecoder const &) = delete;
    FloorDecoder &operator=(FloorDecoder const &) = delete;

    // False when libjpeg refuses the plane.
    bool Decode(testsupport::Bytes const &plane)
    {
        if (setjmp(m_error.jump)) {
            jpeg_abort_decompress(&m_info);
            return false;
        }
        Run(plane);
        return true;
    }

private:
    // Apart from Decode, so that no local of it lives across the jump back.
    void Run(testsupport::Bytes const &plane)
    {
        jpeg_mem_src(&m_info, plane.data(), static_cast<unsigned long>(plane.size()));
        jpeg_read_header(&m_info, TRUE);
        jpeg_start_decompress(&m_info);
        std::size_t const row = std::size_t(m_info.output_width) * m_info.output_components;
        if (m_pixels.size() < row * m_info.output_height)
            m_pixels.resize(row * m_info.output_height);
        JSAMPROW rows[16];
        while (m_info.output_scanline < m_info.output_height) {
            int n = 0;
            for (; n < 16 && m_info.output_scanline + JDIMENSION(n) < m_info.output_height; ++n)
                rows[n] = &m_pixels[(m_info.output_scanline + n) * row];
            jpeg_read_scanlines(&m_info, rows, JDIMENSION(n));
        }
        jpeg_finish_decompress(&m_info);
    }

    struct Error
    {
        jpeg_error_mgr mgr;
        std::jmp_buf jump;
    };
    static void OnError(j_common_ptr info) { std::longjmp(reinterpret_cast<Error *>(info->err)->jump, 1); }

    Error m_error;
    jpeg_decompress_struct m_info;
    std::vector<unsigned char> m_pixels;
};

// Decodes every plane of the recording's frames on `threads` threads; returns the planes decoded.
inline long DecodeFloor(RecordingShape const &shape, Planes const &planes, int threads)
{
    long const total = long(shape.frames) * shape.lenses;
    std::atomic<long> next{0}, decoded{0};
    auto work = [&] {
        pthread_setname_np(pthread_self(), "BenchFloor");
        FloorDecoder decoder;
        long mine = 0;
        for (long i; (i = next++) < total;) {
            long const frame = i / shape.lenses, lens = i % shape.lenses;
            mine += decoder.Decode(planes[std::size_t(frame % shape.pictures) * shape.lenses + std::size_t(lens)]);
        }
        decoded += mine;
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(work);
    for (std::thread &t : pool)
        t.join();
    return decoded.load();
}

}  // namespace bench
