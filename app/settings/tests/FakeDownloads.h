#pragma once
// A download client whose transfers the test drives: progress and completion
// are called by hand, cancels are recorded.
#include "app/api/Networking.h"

#include <QStringList>

namespace vorlan::settings::test_support {

class FakeDownloads : public api::NetworkingProtocol {
public:
    QUrl url(api::Endpoint, const std::optional<api::QueryItems> & = std::nullopt) const override {
        return {};
    }
    QString download(const QUrl &url, ProgressCallback p, DownloadCompletion c) override {
        urls << url.toString();
        progress = std::move(p);
        completion = std::move(c);
        return QStringLiteral("download-%1").arg(urls.size());
    }
    bool cancelDownload(const QString &identifier) override {
        cancelled << identifier;
        if (completion)
            completion(Error{QStringLiteral("NSURLErrorDomain"), -999, QStringLiteral("cancelled")});
        return true;
    }
    QStringList urls, cancelled;
    ProgressCallback progress;
    DownloadCompletion completion;
};

} // namespace vorlan::settings::test_support
