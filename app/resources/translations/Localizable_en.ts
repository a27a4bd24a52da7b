<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Localizable</name>
    <message>
        <source>wireguard.error.iks.enabled.title</source>
        <translation>Kill Switch Is Blocking Traffic</translation>
    </message>
    <message>
        <source>wireguard.error.iks.enabled.message</source>
        <translation>The WireGuard connection ended while the Internet Kill Switch is on, so your internet traffic is blocked. Connect again, or turn the Kill Switch off in the advanced settings.</translation>
    </message>
    <message>
        <source>general.recommendedlocation.title</source>
        <translation>Recommended Location</translation>
    </message>
    <message>
        <source>general.recentlyconnectedlocation.title</source>
        <translation>Recently Connected Location</translation>
    </message>
    <message>
        <source>general.specificlocation.title</source>
        <translation>Specific Location</translation>
    </message>
    <message>
        <source>appearance.system.default</source>
        <translation>System Default</translation>
    </message>
    <message>
        <source>appearance.light</source>
        <translation>Light</translation>
    </message>
    <message>
        <source>appearance.dark</source>
        <translation>Dark</translation>
    </message>
    <message>
        <source>status.menu.connect</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>status.menu.disconnect</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>status.menu.open.app</source>
        <translation>Open VORLAN VPN</translation>
    </message>
    <message>
        <source>status.menu.quit.app</source>
        <translation>Quit VORLAN VPN</translation>
    </message>
    <message>
        <source>app.quit</source>
        <translation>Quit VORLAN VPN?</translation>
    </message>
    <message>
        <source>vpn.disconnect.on.quit</source>
        <translation>Your VPN connection will be disconnected when you quit.</translation>
    </message>
    <message>
        <source>yes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>no</source>
        <translation>No</translation>
    </message>
    <message>
        <source>warning</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>update.check.alert.disconnect</source>
        <translation>Please disconnect the VPN before checking for updates.</translation>
    </message>
    <message>
        <source>update.check.alert.title</source>
        <translation>Checking for updates</translation>
    </message>
    <message>
        <source>update.check.alert.message</source>
        <translation>Looking for a newer version…</translation>
    </message>
    <message>
        <source>update.check.failed.title</source>
        <translation>Could not check for updates</translation>
    </message>
    <message>
        <source>update.check.failed.message</source>
        <translation>Check your internet connection and try again.</translation>
    </message>
    <message>
        <source>update.upto-date.alert.title</source>
        <translation>You're up to date</translation>
    </message>
    <message>
        <source>update.upto-date.alert.message</source>
        <translation>You have the latest version of VORLAN VPN.</translation>
    </message>
    <message>
        <source>update.available.alert.title</source>
        <translation>Update available</translation>
    </message>
    <message>
        <source>update.available.alert.message</source>
        <translation>A required update is available. Disconnect the VPN to install it.</translation>
    </message>
    <message>
        <source>data.store.version.upgraded.alert.title</source>
        <translation>Please sign in again</translation>
    </message>
    <message>
        <source>data.store.version.upgraded.alert.message</source>
        <translation>This version stores your data in a new way, so you were signed out.</translation>
    </message>
    <message>
        <source>splash.tagline</source>
        <translation>Private. Fast. Yours.</translation>
    </message>
    <message>
        <source>tab.home</source>
        <translation>Home</translation>
    </message>
    <message>
        <source>tab.locations</source>
        <translation>Locations</translation>
    </message>
    <message>
        <source>tab.support</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>tab.profile</source>
        <translation>Profile</translation>
    </message>
    <message>
        <source>tab.refer.friend</source>
        <translation>Refer a friend</translation>
    </message>
    <message>
        <source>tab.other.devices</source>
        <translation>Other devices</translation>
    </message>
    <message>
        <source>tab.preferences</source>
        <translation>Preferences</translation>
    </message>
    <message>
        <source>tab.menu</source>
        <translation>Menu</translation>
    </message>
    <message>
        <source>login.title</source>
        <translation>Welcome to VORLAN VPN</translation>
    </message>
    <message>
        <source>login.subtitle</source>
        <translation>Sign in with your VORLAN account to connect.</translation>
    </message>
    <message>
        <source>login.button</source>
        <translation>Sign in</translation>
    </message>
    <message>
        <source>update.title</source>
        <translation>Update available</translation>
    </message>
    <message>
        <source>update.subtitle</source>
        <translation>A new version of VORLAN VPN is ready.</translation>
    </message>
    <message>
        <source>screen.coming</source>
        <translation>This screen arrives with its own part of the application.</translation>
    </message>
</context>
</TS>
