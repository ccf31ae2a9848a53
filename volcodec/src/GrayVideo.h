#pragma once

// Grey volumes as short videos through FFmpeg: one luma picture per slice, chroma at 128.
// Each call opens and frees its own codec context, so objects share no codec state.

#include <cstdint>
#include <ostream>

namespace volcodec {

struct GrayVideoSettings
{
    int codecId; ///< AVCodecID of the encoder and decoder
    int width;
    int height;
    int qmin;
    int qmax;
};

/// Encodes count pictures of width × height bytes from data and writes the stream, then the
/// sequence end code, at the stream's write position. false (logged) on failure.
bool encodeGrayVideo(std::ostream& out, const GrayVideoSettings& settings, const std::uint8_t* data, int count);

/// Decodes size bytes (followed by at least 64 readable zero bytes) into out, which holds exactly
/// count pictures of width × height. Another picture count or size is a failure. false (logged).
bool decodeGrayVideo(const GrayVideoSettings& settings, const std::uint8_t* bytes, std::size_t size, std::uint8_t* out,
                     int count);

} // namespace volcodec
