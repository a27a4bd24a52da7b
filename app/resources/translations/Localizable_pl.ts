<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl">
<context>
    <name>Localizable</name>
    <message>
        <source>wireguard.error.iks.enabled.title</source>
        <translation>Wyłącznik awaryjny blokuje ruch</translation>
    </message>
    <message>
        <source>wireguard.error.iks.enabled.message</source>
        <translation>Połączenie WireGuard zostało zakończone przy włączonym wyłączniku awaryjnym, więc ruch internetowy jest zablokowany. Połącz się ponownie lub wyłącz wyłącznik awaryjny w ustawieniach zaawansowanych.</translation>
    </message>
    <message>
        <source>general.recommendedlocation.title</source>
        <translation>Zalecana lokalizacja</translation>
    </message>
    <message>
        <source>general.recentlyconnectedlocation.title</source>
        <translation>Ostatnio połączona lokalizacja</translation>
    </message>
    <message>
        <source>general.specificlocation.title</source>
        <translation>Wybrana lokalizacja</translation>
    </message>
    <message>
        <source>appearance.system.default</source>
        <translation>Domyślny systemowy</translation>
    </message>
    <message>
        <source>appearance.light</source>
        <translation>Jasny</translation>
    </message>
    <message>
        <source>appearance.dark</source>
        <translation>Ciemny</translation>
    </message>
</context>
</TS>
