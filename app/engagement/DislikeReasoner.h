#pragma once
// The dislike reasons the connection rating offers: the catalogue's JSON form
// and the loader that keeps the user's writable copy of the shipped catalogue.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace vorlan::engagement {

struct DislikeReasoner {
    struct Reason {
        // What the sheet does after the ticket; only SwitchServer does anything.
        enum class Action {
            Default,
            SwitchServer,
            ShowAppErrors,
            SwitchWireGuard,
            Skip,
            LiveChat,
            SubscriptionStatus
        };

        QString title;       // sent in the ticket and in analytics
        QString subtitle;    // carried, not shown
        QString placeholder; // the comment box's placeholder while chosen
        bool isReasonRequired = false;
        Action action = Action::Default;
        QString slug; // names the localised texts of the reason

        // "default", "switch_server", …; an unknown text is Default.
        static Action actionFromRawValue(const QString &raw);
        static QString rawValue(Action action);
        bool operator==(const Reason &) const = default;
    };

    static constexpr const char *kFileName = "DislikeReasons.json";
    // Beside the copy: the SHA-256 (hex) of the shipped catalogue it was made from.
    static constexpr const char *kSourceStampFileName = "DislikeReasons.source";

    // A JSON array of reasons in display order. Nothing when the text is not
    // such an array or one reason lacks a title, subtitle, placeholder or
    // isReasonRequired (or carries a value of the wrong kind).
    static std::optional<QList<Reason>> decode(const QByteArray &json);

    // Where the catalogue comes from and where its copy lives.
    struct Location {
        QString shippedPath; // the application's resource; empty: none shipped
        QString folder;      // the application's data folder
        // The bundle's "DislikeReasons.json" and the user's application data folder.
        static Location standard();
    };

    // Loads the catalogue the sheet shows, making or refreshing the copy on the way:
    // - no copy yet: the folder is created and the shipped catalogue copied;
    // - a copy made from an older shipped catalogue (or of unknown origin) is
    //   replaced with the shipped one;
    // - otherwise the copy is read, with whatever the user changed in it.
    // Nothing when no catalogue is available, the copy cannot be written, or
    // the text read does not decode.
    static std::optional<QList<Reason>> reasons(const Location &location);
    static std::optional<QList<Reason>> reasons() { return reasons(Location::standard()); }
};

} // namespace vorlan::engagement
