/*
 * Turns byte slices into a video stream and back through FFmpeg, one picture per slice, with only
 * the luma plane carrying data. Encoding sends pictures one at a time and writes out whatever
 * packets are ready; decoding cuts the stream into packets with a parser and copies the pictures
 * into one output array. Either codec may lag behind its input, so both directions end with an
 * empty send that releases what is still held. Decoding fails unless the size and number of
 * pictures match the request.
 */
#include "GrayVideo.h"

#include "VolCodecLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <memory>

namespace volcodec {
namespace {

// FFmpeg's free functions for contexts, frames and packets take the address of a pointer and null
// it, so these deleters pass the address of their own parameter.
struct ContextFree
{
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree
{
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ParserFree
{
    void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
};
using Context = std::unique_ptr<AVCodecContext, ContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Parser = std::unique_ptr<AVCodecParserContext, ParserFree>;

constexpr std::uint8_t SEQUENCE_END[4] = {0x00, 0x00, 0x01, 0xB7};
// The parser is fed at most this many bytes per call.
constexpr std::size_t PARSE_PIECE = 1 << 20;

// Writes every packet the encoder has ready; false on an encoder error.
bool drainPackets(AVCodecContext* context, AVPacket* packet, std::ostream& out)
{
    // EAGAIN means the encoder wants another picture, EOF that it has been flushed and emptied; in
    // both cases nothing more is ready.
    while (true) {
        const int result = avcodec_receive_packet(context, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0)
            return false;
        out.write(reinterpret_cast<const char*>(packet->data), packet->size);
        av_packet_unref(packet);
    }
}

// Appends every decoded picture to out; false on a decoder error or a picture that does not fit.
bool drainPictures(AVCodecContext* context, AVFrame* picture, const GrayVideoSettings& settings, std::uint8_t* out,
                   int capacity, int& decoded)
{
    while (true) {
        const int result = avcodec_receive_frame(context, picture);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0)
            return false;
        // The capacity test comes before the copy, as the decoder may deliver more pictures than
        // out has room for. At 4 by 3 with two pictures done, the next one starts at byte 24.
        const bool fits = picture->width == settings.width && picture->height == settings.height && decoded < capacity
                          && picture->data[0] != nullptr;
        if (fits) {
            // Rows are copied singly because linesize, the distance between decoded rows, may
            // exceed the width.
            std::uint8_t* target = out + static_cast<std::size_t>(decoded) * settings.width * settings.height;
            for (int y = 0; y < settings.height; ++y)
                std::memcpy(target + static_cast<std::size_t>(y) * settings.width,
                            picture->data[0] + static_cast<std::ptrdiff_t>(y) * picture->linesize[0],
                            static_cast<std::size_t>(settings.width));
        }
        av_frame_unref(picture);
        if (!fits) {
            logger()->error("{}:{} picture {} does not fit the volume", ZV_HERE, decoded);
            return false;
        }
        ++decoded;
    }
}

} // namespace

bool encodeGrayVideo(std::ostream& out, const GrayVideoSettings& settings, const std::uint8_t* data, int count)
{
    const AVCodec* codec = avcodec_find_encoder(static_cast<AVCodecID>(settings.codecId));
    if (codec == nullptr) {
        logger()->error("{}:{} Codec not found", ZV_HERE);
        return false;
    }
    Context context(avcodec_alloc_context3(codec));
    Frame picture(av_frame_alloc());
    Packet packet(av_packet_alloc());
    if (!context || !picture || !packet) {
        logger()->error("{}:{} Couldn't open codec", ZV_HERE);
        return false;
    }
    context->width = settings.width;
    context->height = settings.height;
    context->time_base = AVRational{1, 25};
    context->framerate = AVRational{25, 1};
    context->gop_size = 10;
    // With B-frames the encoder holds pictures back, so packets do not pair up with the pictures
    // just sent.
    context->max_b_frames = 1;
    context->qmin = settings.qmin;
    context->qmax = settings.qmax;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        logger()->error("{}:{} Couldn't open codec", ZV_HERE);
        return false;
    }
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = settings.width;
    picture->height = settings.height;
    if (av_frame_get_buffer(picture.get(), 32) < 0) {
        logger()->error("{}:{} could not alloc raw picture buffer", ZV_HERE);
        return false;
    }
    // 4:2:0 chroma has half the luma width and height, so an 8 by 6 picture has two 4 by 3 planes;
    // filling them with 128 means no colour.
    const int chromaWidth = settings.width / 2;
    const int chromaHeight = settings.height / 2;
    for (int z = 0; z < count; ++z) {
        // The encoder may still hold a reference to the buffer of the previous picture; this
        // ensures a private one before it is overwritten.
        if (av_frame_make_writable(picture.get()) < 0) {
            logger()->error("{}:{} Error encoding frame", ZV_HERE);
            return false;
        }
        const std::uint8_t* slice = data + static_cast<std::size_t>(z) * settings.width * settings.height;
        for (int y = 0; y < settings.height; ++y)
            std::memcpy(picture->data[0] + static_cast<std::ptrdiff_t>(y) * picture->linesize[0],
                        slice + static_cast<std::size_t>(y) * settings.width, static_cast<std::size_t>(settings.width));
        for (int plane = 1; plane <= 2; ++plane)
            for (int y = 0; y < chromaHeight; ++y)
                std::memset(picture->data[plane] + static_cast<std::ptrdiff_t>(y) * picture->linesize[plane], 128,
                            static_cast<std::size_t>(chromaWidth));
        // Time stamps must rise from picture to picture; the slice number serves, in units of
        // time_base.
        picture->pts = z;
        if (avcodec_send_frame(context.get(), picture.get()) < 0 || !drainPackets(context.get(), packet.get(), out)) {
            logger()->error("{}:{} Error encoding frame", ZV_HERE);
            return false;
        }
    }
    if (avcodec_send_frame(context.get(), nullptr) < 0 || !drainPackets(context.get(), packet.get(), out)) {
        logger()->error("{}:{} Error encoding frame", ZV_HERE);
        return false;
    }
    out.write(reinterpret_cast<const char*>(SEQUENCE_END), sizeof(SEQUENCE_END));
    // Covers the packet writes as well, as a stream error persists.
    return static_cast<bool>(out);
}

// size leaves out the zero padding that must follow bytes, such as readVideoPayload appends,
// because FFmpeg may read past the end. out needs room for count pictures of the set size.
bool decodeGrayVideo(const GrayVideoSettings& settings, const std::uint8_t* bytes, std::size_t size, std::uint8_t* out,
                     int count)
{
    const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(settings.codecId));
    if (codec == nullptr) {
        logger()->error("{}:{} Codec not found", ZV_HERE);
        return false;
    }
    // The stream is a concatenation of packets: the parser finds the picture boundaries that
    // a truncated-input decoder once found by itself.
    Parser parser(av_parser_init(codec->id));
    Context context(avcodec_alloc_context3(codec));
    Frame picture(av_frame_alloc());
    Packet packet(av_packet_alloc());
    if (!parser || !context || !picture || !packet || avcodec_open2(context.get(), codec, nullptr) < 0) {
        logger()->error("{}:{} Couldn't open codec", ZV_HERE);
        return false;
    }
    int decoded = 0;
    const auto fail = [&decoded] {
        logger()->error("{}:{} Error while decoding frame {}", ZV_HERE, decoded);
        return false;
    };
    std::size_t position = 0;
    int stalled = 0;
    bool flushed = false;
    while (!flushed) {
        // Keeps the length within the int that the parser takes; position then moves by what was
        // used, which may be less than the piece.
        const std::size_t left = std::min<std::size_t>(size - position, PARSE_PIECE);
        flushed = left == 0; // a last call with no data releases the parser's final packet
        const int used = av_parser_parse2(parser.get(), context.get(), &packet->data, &packet->size,
                                          flushed ? nullptr : bytes + position, static_cast<int>(left), AV_NOPTS_VALUE,
                                          AV_NOPTS_VALUE, 0);
        // Calls that use nothing and yield nothing could repeat forever. One is tolerated in the
        // whole run, as stalled is never reset; the second fails.
        if (used < 0 || (used == 0 && packet->size == 0 && !flushed && ++stalled > 1))
            return fail();
        position += static_cast<std::size_t>(used);
        // The packet only borrows the parser's data, so it is sent before the next parse call and
        // is not unreferenced here.
        if (packet->size > 0) {
            if (avcodec_send_packet(context.get(), packet.get()) < 0)
                return fail();
            if (!drainPictures(context.get(), picture.get(), settings, out, count, decoded))
                return fail();
        }
    }
    if (avcodec_send_packet(context.get(), nullptr) < 0
        || !drainPictures(context.get(), picture.get(), settings, out, count, decoded))
        return fail();
    // Too many pictures have already failed in drainPictures, so this catches too few.
    if (decoded != count)
        return fail();
    return true;
}

} // namespace volcodec
