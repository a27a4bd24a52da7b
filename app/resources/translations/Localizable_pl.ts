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
    <message>
        <source>status.menu.connect</source>
        <translation>Połącz</translation>
    </message>
    <message>
        <source>status.menu.disconnect</source>
        <translation>Rozłącz</translation>
    </message>
    <message>
        <source>status.menu.open.app</source>
        <translation>Otwórz VORLAN VPN</translation>
    </message>
    <message>
        <source>status.menu.quit.app</source>
        <translation>Zakończ VORLAN VPN</translation>
    </message>
    <message>
        <source>app.quit</source>
        <translation>Zakończyć VORLAN VPN?</translation>
    </message>
    <message>
        <source>vpn.disconnect.on.quit</source>
        <translation>Połączenie VPN zostanie rozłączone po zamknięciu aplikacji.</translation>
    </message>
    <message>
        <source>yes</source>
        <translation>Tak</translation>
    </message>
    <message>
        <source>no</source>
        <translation>Nie</translation>
    </message>
    <message>
        <source>warning</source>
        <translation>Uwaga</translation>
    </message>
    <message>
        <source>update.check.alert.disconnect</source>
        <translation>Przed sprawdzeniem aktualizacji rozłącz VPN.</translation>
    </message>
    <message>
        <source>update.check.alert.title</source>
        <translation>Sprawdzanie aktualizacji</translation>
    </message>
    <message>
        <source>update.check.alert.message</source>
        <translation>Szukanie nowszej wersji…</translation>
    </message>
    <message>
        <source>update.check.failed.title</source>
        <translation>Nie udało się sprawdzić aktualizacji</translation>
    </message>
    <message>
        <source>update.check.failed.message</source>
        <translation>Sprawdź połączenie z internetem i spróbuj ponownie.</translation>
    </message>
    <message>
        <source>update.upto-date.alert.title</source>
        <translation>Masz najnowszą wersję</translation>
    </message>
    <message>
        <source>update.upto-date.alert.message</source>
        <translation>Używasz najnowszej wersji VORLAN VPN.</translation>
    </message>
    <message>
        <source>update.available.alert.title</source>
        <translation>Dostępna aktualizacja</translation>
    </message>
    <message>
        <source>update.available.alert.message</source>
        <translation>Dostępna jest wymagana aktualizacja. Rozłącz VPN, aby ją zainstalować.</translation>
    </message>
    <message>
        <source>data.store.version.upgraded.alert.title</source>
        <translation>Zaloguj się ponownie</translation>
    </message>
    <message>
        <source>data.store.version.upgraded.alert.message</source>
        <translation>Ta wersja przechowuje dane w nowy sposób, dlatego nastąpiło wylogowanie.</translation>
    </message>
    <message>
        <source>splash.tagline</source>
        <translation>Prywatnie. Szybko. Po Twojemu.</translation>
    </message>
    <message>
        <source>tab.home</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>tab.locations</source>
        <translation>Lokalizacje</translation>
    </message>
    <message>
        <source>tab.support</source>
        <translation>Pomoc</translation>
    </message>
    <message>
        <source>tab.profile</source>
        <translation>Profil</translation>
    </message>
    <message>
        <source>tab.refer.friend</source>
        <translation>Poleć znajomemu</translation>
    </message>
    <message>
        <source>tab.other.devices</source>
        <translation>Inne urządzenia</translation>
    </message>
    <message>
        <source>tab.preferences</source>
        <translation>Ustawienia</translation>
    </message>
    <message>
        <source>tab.menu</source>
        <translation>Menu</translation>
    </message>
    <message>
        <source>login.title</source>
        <translation>Witaj w VORLAN VPN</translation>
    </message>
    <message>
        <source>login.subtitle</source>
        <translation>Zaloguj się kontem VORLAN, aby się połączyć.</translation>
    </message>
    <message>
        <source>login.button</source>
        <translation>Zaloguj się</translation>
    </message>
    <message>
        <source>update.title</source>
        <translation>Dostępna aktualizacja</translation>
    </message>
    <message>
        <source>update.subtitle</source>
        <translation>Nowa wersja VORLAN VPN jest gotowa.</translation>
    </message>
    <message>
        <source>screen.coming</source>
        <translation>Ten ekran pojawi się wraz ze swoją częścią aplikacji.</translation>
    </message>
</context>
</TS>
