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
</context>
</TS>
