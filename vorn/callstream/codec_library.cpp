#include "vorn/callstream/codec_library.h"

#include <dlfcn.h>

#include <type_traits>

namespace vorn_callstream::codec {
namespace {

#define VORN_CODEC_TEXT(x) #x
#define VORN_CODEC_SONAME(name, major) "lib" name ".so." VORN_CODEC_TEXT(major)

// The sonames of the versions whose headers this was built against, so the loaded library has
// the layout of the structures used here.
constexpr const char* kAvutil = VORN_CODEC_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kAvcodec = VORN_CODEC_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kSwscale = VORN_CODEC_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR);

// Linked normally, these libraries bring close to a hundred others with them (every codec the
// distribution enables, with their own dependencies): megabytes of memory and tens of
// milliseconds at every start of a program that may never show a device's picture.
std::expected<Library, std::string> load() {
    Library lib{};
    std::string failure;
    auto open = [&](const char* soname) -> void* {
        void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr && failure.empty()) {
            const char* why = ::dlerror();
            failure = std::string("the codec library ") + soname + " could not be loaded (" +
                      (why ? why : "unknown reason") + ")";
        }
        return handle;
    };
    void* avutil = open(kAvutil);
    void* avcodec = open(kAvcodec);
    void* swscale = open(kSwscale);
    if (!failure.empty()) return std::unexpected(failure);

    auto bind = [&](void* handle, const char* soname, const char* name, auto& slot) {
        void* symbol = ::dlsym(handle, name);
        if (symbol == nullptr && failure.empty()) {
            failure = std::string("the codec library ") + soname + " has no " + name;
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    bind(avutil, kAvutil, "av_log_set_level", lib.av_log_set_level);
    bind(avutil, kAvutil, "av_strerror", lib.av_strerror);
    bind(avutil, kAvutil, "av_opt_set", lib.av_opt_set);
    bind(avutil, kAvutil, "av_frame_alloc", lib.av_frame_alloc);
    bind(avutil, kAvutil, "av_frame_free", lib.av_frame_free);
    bind(avutil, kAvutil, "av_frame_unref", lib.av_frame_unref);
    bind(avutil, kAvutil, "av_frame_move_ref", lib.av_frame_move_ref);
    bind(avcodec, kAvcodec, "av_packet_alloc", lib.av_packet_alloc);
    bind(avcodec, kAvcodec, "av_packet_free", lib.av_packet_free);
    bind(avcodec, kAvcodec, "av_packet_unref", lib.av_packet_unref);
    bind(avcodec, kAvcodec, "avcodec_find_decoder", lib.avcodec_find_decoder);
    bind(avcodec, kAvcodec, "avcodec_find_decoder_by_name", lib.avcodec_find_decoder_by_name);
    bind(avcodec, kAvcodec, "avcodec_find_encoder_by_name", lib.avcodec_find_encoder_by_name);
    bind(avcodec, kAvcodec, "avcodec_alloc_context3", lib.avcodec_alloc_context3);
    bind(avcodec, kAvcodec, "avcodec_free_context", lib.avcodec_free_context);
    bind(avcodec, kAvcodec, "avcodec_open2", lib.avcodec_open2);
    bind(avcodec, kAvcodec, "avcodec_send_packet", lib.avcodec_send_packet);
    bind(avcodec, kAvcodec, "avcodec_receive_frame", lib.avcodec_receive_frame);
    bind(avcodec, kAvcodec, "avcodec_send_frame", lib.avcodec_send_frame);
    bind(avcodec, kAvcodec, "avcodec_receive_packet", lib.avcodec_receive_packet);
    bind(avcodec, kAvcodec, "av_parser_init", lib.av_parser_init);
    bind(avcodec, kAvcodec, "av_parser_parse2", lib.av_parser_parse2);
    bind(avcodec, kAvcodec, "av_parser_close", lib.av_parser_close);
    bind(swscale, kSwscale, "sws_getContext", lib.sws_getContext);
    bind(swscale, kSwscale, "sws_freeContext", lib.sws_freeContext);
    bind(swscale, kSwscale, "sws_setColorspaceDetails", lib.sws_setColorspaceDetails);
    bind(swscale, kSwscale, "sws_getCoefficients", lib.sws_getCoefficients);
    bind(swscale, kSwscale, "sws_scale", lib.sws_scale);
    if (!failure.empty()) return std::unexpected(failure);

    // Damaged streams make the decoder print an error per slice, and the encoder prints its
    // statistics when it closes; callers learn of damage from the missing picture, and nobody
    // reads a device's statistics, so those lines are noise.
    lib.av_log_set_level(AV_LOG_FATAL);
    return lib;
}

}  // namespace

std::expected<const Library*, std::string> library() {
    static const std::expected<Library, std::string> loaded = load();
    if (!loaded) return std::unexpected(loaded.error());
    return &*loaded;
}

}  // namespace vorn_callstream::codec
