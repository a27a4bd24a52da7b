/*
 * Runs nftables commands through libnftables inside the calling process. Both entry points pass a
 * small callable to one shared routine, which makes a context for that call, has it buffer output
 * and errors, and returns both with a 0 or 1 status.
 */
#include "helper/NftLibrary.h"

#include <QFile>
#include <memory>
#include <nftables/libnftables.h>

namespace vorlan::helper {
namespace {

template <typename Run> NftResult runInContext(Run run) {
    NftResult result;
    std::unique_ptr<nft_ctx, decltype(&nft_ctx_free)> context(nft_ctx_new(NFT_CTX_DEFAULT), nft_ctx_free);
    if (!context || nft_ctx_buffer_output(context.get()) != 0 || nft_ctx_buffer_error(context.get()) != 0) {
        result.status = 1;
        result.errors = "nftables: no context\n";
        return result;
    }
    result.status = run(context.get()) == 0 ? 0 : 1;
    // The buffers belong to the context, so their text is copied before the context is freed on
    // return.
    if (const char *out = nft_ctx_get_output_buffer(context.get())) result.output = out;
    if (const char *err = nft_ctx_get_error_buffer(context.get())) result.errors = err;
    return result;
}

} // namespace

NftResult runNftFile(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    return runInContext([&](nft_ctx *context) { return nft_run_cmd_from_filename(context, name.constData()); });
}

NftResult runNftText(const QByteArray &text) {
    return runInContext([&](nft_ctx *context) { return nft_run_cmd_from_buffer(context, text.constData()); });
}

} // namespace vorlan::helper
