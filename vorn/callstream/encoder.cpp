/*
 * Wraps the codec library's libx264 encoder as a low-latency H.264 encoder for planar YUV 4:2:0
 * pictures. create checks the settings and loads the library. It then allocates a codec context, a
 * packet and a frame into a State whose deleters free them through that library, and configures
 * and opens the codec before handing out an H264Encoder. Each encode call points the reusable
 * frame at the caller's planes, stamps the next presentation time, sends the frame and
 * concatenates every packet the encoder returns. YuvPicture::blank builds a picture with the plane
 * sizes that encode checks for.
 */
#include "vorn/callstream/encoder.h"

#include "vorn/callstream/codec_library.h"

namespace vorn_callstream::encoder {

namespace {

// Each deleter holds the library it frees through: the library is loaded before anything of it
// exists and stays loaded.
struct CodecContextDeleter {
    const codec::Library* lib = nullptr;
    void operator()(AVCodecContext* c) const { lib->avcodec_free_context(&c); }
};
struct PacketDeleter {
    const codec::Library* lib = nullptr;
    void operator()(AVPacket* p) const { lib->av_packet_free(&p); }
};
struct FrameDeleter {
    const codec::Library* lib = nullptr;
    void operator()(AVFrame* f) const { lib->av_frame_free(&f); }
};

// Turns a negative return code from the codec library into its message; the zeroed buffer keeps
// the text terminated even if nothing is written.
std::string error_text(const codec::Library& lib, int rc) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    lib.av_strerror(rc, text, sizeof text);
    return text;
}

}  // namespace

YuvPicture YuvPicture::blank(std::uint32_t width, std::uint32_t height) {
    YuvPicture p;
    p.width = width;
    p.height = height;
    // 16 for luma and 128 for both chroma planes give black with neutral colour in limited-range
    // YUV. Sizes are widened to size_t before multiplying, so width times height cannot overflow
    // 32 bits.
    p.y.assign(std::size_t{width} * height, 16);
    p.u.assign(std::size_t{p.chroma_width()} * p.chroma_height(), 128);
    p.v.assign(std::size_t{p.chroma_width()} * p.chroma_height(), 128);
    return p;
}

// Kept behind a pointer so the encoder moves cheaply. lib is declared first so it is bound before
// the deleters that point at it, and members are destroyed frame first and codec last.
struct H264Encoder::State {
    explicit State(const codec::Library& library)
        : lib(library), codec(nullptr, {&library}), packet(nullptr, {&library}),
          frame(nullptr, {&library}) {}

    const codec::Library& lib;
    std::unique_ptr<AVCodecContext, CodecContextDeleter> codec;
    std::unique_ptr<AVPacket, PacketDeleter> packet;
    std::unique_ptr<AVFrame, FrameDeleter> frame;
    // Presentation time of the next frame in time_base units, advanced by one per encoded picture.
    std::int64_t next_pts = 0;
};

H264Encoder::H264Encoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
H264Encoder::H264Encoder(H264Encoder&&) noexcept = default;
H264Encoder& H264Encoder::operator=(H264Encoder&&) noexcept = default;
H264Encoder::~H264Encoder() = default;

std::expected<H264Encoder, std::string> H264Encoder::create(const EncoderSettings& settings) {
    // Rejects sizes the encoder cannot take before loading anything: 1280x720 at 30 passes,
    // 1279x720 fails on the odd width, and a rate of 0 fails.
    if (settings.width == 0 || settings.height == 0 || settings.width % 2 || settings.height % 2 ||
        settings.width > 8192 || settings.height > 8192 || settings.frames_per_second <= 0) {
        return std::unexpected(
            "an H.264 picture needs an even width and height up to 8192 and a positive rate");
    }
    auto loaded = codec::library();
    if (!loaded) {
        return std::unexpected(loaded.error());
    }
    const codec::Library& lib = **loaded;
    const AVCodec* codec = lib.avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        return std::unexpected("the codec library has no H.264 encoder (libx264)");
    }
    auto state = std::make_unique<State>(lib);
    state->codec.reset(lib.avcodec_alloc_context3(codec));
    state->packet.reset(lib.av_packet_alloc());
    state->frame.reset(lib.av_frame_alloc());
    // One check covers all three allocations; the deleters free whichever ones did succeed when
    // state goes out of scope.
    if (!state->codec || !state->packet || !state->frame) {
        return std::unexpected("not enough memory for an H.264 encoder");
    }
    AVCodecContext* c = state->codec.get();
    c->width = static_cast<int>(settings.width);
    c->height = static_cast<int>(settings.height);
    // A time base of one frame lets next_pts count pictures: at 30 fps, pts 45 is 1.5 s.
    c->time_base = AVRational{1, settings.frames_per_second};
    c->framerate = AVRational{settings.frames_per_second, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // A non-positive key_interval gives one key picture per second's worth of frames, for example
    // every 30th at 30 fps.
    c->gop_size = settings.key_interval > 0 ? settings.key_interval : settings.frames_per_second;
    // No B-frames, so pictures never wait for later ones and come out in input order.
    c->max_b_frames = 0;
    c->thread_count = settings.threads > 0 ? settings.threads : 1;
    lib.av_opt_set(c->priv_data, "preset", settings.preset.c_str(), 0);
    // No look-ahead and no reordering: each picture comes out as its own unit at once.
    lib.av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    // The options set above take effect when the codec opens here; on failure the State and
    // everything in it is freed.
    if (int rc = lib.avcodec_open2(c, codec, nullptr); rc < 0) {
        return std::unexpected("could not open the H.264 encoder: " + error_text(lib, rc));
    }
    // The frame's format and size are fixed once; encode only swaps its plane pointers per call.
    AVFrame* f = state->frame.get();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = c->width;
    f->height = c->height;
    return H264Encoder(std::move(state));
}

std::expected<std::vector<std::uint8_t>, std::string> H264Encoder::encode(const YuvPicture& picture,
                                                                          bool force_key) {
    State& s = *state_;
    AVCodecContext* c = s.codec.get();
    const std::size_t luma = std::size_t{picture.width} * picture.height;
    const std::size_t chroma = std::size_t{picture.chroma_width()} * picture.chroma_height();
    // Every plane must match exactly because the line sizes below assume tightly packed rows; at
    // 640x480, y needs 307200 bytes.
    if (static_cast<int>(picture.width) != c->width ||
        static_cast<int>(picture.height) != c->height || picture.y.size() != luma ||
        picture.u.size() != chroma || picture.v.size() != chroma) {
        return std::unexpected("the picture does not have the encoder's size");
    }
    AVFrame* f = s.frame.get();
    // Borrowed planes: the encoder copies a frame that owns no buffer.
    f->data[0] = const_cast<std::uint8_t*>(picture.y.data());
    f->data[1] = const_cast<std::uint8_t*>(picture.u.data());
    f->data[2] = const_cast<std::uint8_t*>(picture.v.data());
    f->linesize[0] = static_cast<int>(picture.width);
    f->linesize[1] = static_cast<int>(picture.chroma_width());
    f->linesize[2] = static_cast<int>(picture.chroma_width());
    // Incremented before sending, so a rejected frame still uses up its timestamp.
    f->pts = s.next_pts++;
    f->pict_type = force_key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    const codec::Library& lib = s.lib;
    const int sent = lib.avcodec_send_frame(c, f);
    // Cleared right after sending so the reusable frame never keeps pointers into the caller's
    // picture past this call.
    f->data[0] = f->data[1] = f->data[2] = nullptr;
    if (sent < 0) {
        return std::unexpected("H.264 encoding failed: " + error_text(lib, sent));
    }
    std::vector<std::uint8_t> out;
    while (lib.avcodec_receive_packet(c, s.packet.get()) == 0) {
        // Packets are appended back to back; each one is unreferenced so the single packet object
        // can be reused.
        out.insert(out.end(), s.packet->data, s.packet->data + s.packet->size);
        lib.av_packet_unref(s.packet.get());
    }
    // This can be empty if the encoder has produced nothing for this picture yet.
    return out;
}

}  // namespace vorn_callstream::encoder
