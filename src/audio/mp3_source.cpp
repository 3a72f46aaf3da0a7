#include "audio/mp3_source.hpp"

#include "base/file_access.hpp"
#include "base/utf8_path.hpp"

#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace lumora::audio {
namespace {

// One MPEG frame holds at most this many samples; a header may be off by one frame.
constexpr std::int64_t kFrameSamples = 1152;

// libmpg123 reads frame by frame; through stdio with a large buffer that is a
// system call per buffer instead of one per frame.
constexpr std::size_t kReadBuffer = 64 * 1024;

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

mpg123_ssize_t readFile(void* file, void* into, std::size_t bytes) {
    const std::size_t got = std::fread(into, 1, bytes, static_cast<std::FILE*>(file));
    return got == 0 && std::ferror(static_cast<std::FILE*>(file)) ? -1 : static_cast<mpg123_ssize_t>(got);
}

off_t seekFile(void* file, off_t offset, int whence) {
    auto* f = static_cast<std::FILE*>(file);
    return fseeko(f, offset, whence) == 0 ? ftello(f) : -1;
}

} // namespace

Mp3Source::Mp3Source(const std::string& path) {
    initLibrary();
    const auto fail = [&](const std::string& why) { throw AudioError(path + ": " + why); };

    int err = MPG123_OK;
    handle_ = mpg123_new(nullptr, &err);
    if (!handle_) fail(mpg123_plain_strerror(err));
    try {
        mpg123_param(handle_, MPG123_FLAGS, MPG123_GAPLESS | MPG123_FORCE_STEREO | MPG123_FORCE_FLOAT | MPG123_QUIET, 0);
        // Stereo float at whatever rate the file has; resampling is done later.
        mpg123_format_none(handle_);
        const long* rates = nullptr;
        std::size_t rateCount = 0;
        mpg123_rates(&rates, &rateCount);
        for (std::size_t i = 0; i < rateCount; ++i) mpg123_format(handle_, rates[i], MPG123_STEREO, MPG123_ENC_FLOAT_32);

        file_ = openStream(pathFromUtf8(path), "rb");
        if (!file_) fail(std::strerror(errno));
        std::setvbuf(file_, nullptr, _IOFBF, kReadBuffer);
        mpg123_replace_reader_handle(handle_, &readFile, &seekFile, nullptr);
        if (mpg123_open_handle(handle_, file_) != MPG123_OK) fail(mpg123_strerror(handle_));

        long rate = 0;
        int channels = 0;
        int encoding = 0;
        if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK) fail("no MPEG audio found");
        // Before the scan the length comes from the file's info header. Only a LAME
        // tag (encoder delay known) makes that a count to hold the file to; without
        // one it is a guess from the file size.
        long encoderDelay = -1;
        double unused = 0;
        mpg123_getstate(handle_, MPG123_ENC_DELAY, &encoderDelay, &unused);
        const std::int64_t announced = encoderDelay >= 0 ? mpg123_length(handle_) : -1;

        if (mpg123_scan(handle_) != MPG123_OK) fail(mpg123_strerror(handle_));
        length_ = mpg123_length(handle_);
        if (length_ <= 0) fail("no MPEG audio found");
        if (announced > 0 && length_ + kFrameSamples < announced) fail("the file is shorter than its header says (cut off)");
        rate_ = static_cast<int>(rate);
    } catch (...) {
        close();
        throw;
    }
}

Mp3Source::~Mp3Source() { close(); }

void Mp3Source::close() noexcept {
    if (handle_) mpg123_delete(handle_);  // closes the stream but not our file
    handle_ = nullptr;
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

std::size_t Mp3Source::read(float* out, std::size_t frames) {
    constexpr std::size_t frameBytes = 2 * sizeof(float);
    std::size_t got = 0;
    while (got < frames && !atEnd_) {
        std::size_t bytes = 0;
        const int rc = mpg123_read(handle_, reinterpret_cast<unsigned char*>(out + 2 * got), (frames - got) * frameBytes, &bytes);
        got += bytes / frameBytes;
        if (rc == MPG123_OK || rc == MPG123_NEW_FORMAT) continue;
        atEnd_ = true;  // MPG123_DONE, or an error that leaves nothing more to play
    }
    return got;
}

void Mp3Source::seek(std::int64_t frame) {
    frame = std::clamp<std::int64_t>(frame, 0, length_);
    if (mpg123_seek(handle_, static_cast<off_t>(frame), SEEK_SET) < 0) throw AudioError(mpg123_strerror(handle_));
    atEnd_ = false;
}

} // namespace lumora::audio
