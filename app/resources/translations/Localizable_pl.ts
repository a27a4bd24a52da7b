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
        <source>error.iks.not.ready.title</source>
        <translation>Wyłącznik awaryjny nie jest gotowy</translation>
    </message>
    <message>
        <source>error.iks.not.ready.message</source>
        <translation>Nie nawiązano połączenia VPN: przy włączonym wyłączniku awaryjnym połączenie zaczyna się dopiero wtedy, gdy wyłącznik blokuje wszystko poza VPN, a jego program pomocniczy nie mógł założyć tej blokady. Spróbuj ponownie lub wyłącz wyłącznik awaryjny w ustawieniach zaawansowanych.</translation>
    </message>
    <message>
        <source>error.vpn.other.user.title</source>
        <translation>Połączony jest VPN innego użytkownika</translation>
    </message>
    <message>
        <source>error.vpn.other.user.message</source>
        <translation>Nie nawiązano połączenia VPN: inny użytkownik tego komputera jest połączony z VPN, a połączenia VPN dwóch użytkowników nie mogą jednocześnie korzystać z sieci tego komputera. Połączenie będzie możliwe, gdy ten użytkownik się rozłączy.</translation>
    </message>
    <message>
        <source>error.iks.other.user.title</source>
        <translation>Włączony jest wyłącznik awaryjny innego użytkownika</translation>
    </message>
    <message>
        <source>error.iks.other.user.message</source>
        <translation>Nie nawiązano połączenia VPN: inny użytkownik tego komputera ma włączony wyłącznik awaryjny, który blokuje każde połączenie z tego komputera poza jego VPN, również Twoje. Połączenie będzie możliwe, gdy ten użytkownik się rozłączy lub wyłączy swój wyłącznik awaryjny.</translation>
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
        <source>menu.application</source>
        <translation>VORLAN VPN</translation>
    </message>
    <message>
        <source>menu.check.update</source>
        <translation>Sprawdź aktualizacje…</translation>
    </message>
    <message>
        <source>menu.preferences</source>
        <translation>Preferencje…</translation>
    </message>
    <message>
        <source>menu.logout</source>
        <translation>Wyloguj się</translation>
    </message>
    <message>
        <source>menu.help</source>
        <translation>Pomoc</translation>
    </message>
    <message>
        <source>menu.faq</source>
        <translation>Najczęstsze pytania</translation>
    </message>
    <message>
        <source>menu.contact.support</source>
        <translation>Kontakt z pomocą techniczną</translation>
    </message>
    <message>
        <source>menu.privacy.policy</source>
        <translation>Polityka prywatności</translation>
    </message>
    <message>
        <source>menu.terms.of.service</source>
        <translation>Warunki korzystania z usługi</translation>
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
    <message>
        <source>ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>retry</source>
        <translation>Spróbuj ponownie</translation>
    </message>
    <message>
        <source>proceed</source>
        <translation>Kontynuuj</translation>
    </message>
    <message>
        <source>logout</source>
        <translation>Wyloguj się</translation>
    </message>
    <message>
        <source>caution</source>
        <translation>Uwaga</translation>
    </message>
    <message>
        <source>quit.warning</source>
        <translation>Wylogowanie wyłącza wyłącznik awaryjny i kończy połączenie VPN. Czy chcesz się wylogować?</translation>
    </message>
    <message>
        <source>alert.password.changed.title</source>
        <translation>Hasło zostało zmienione</translation>
    </message>
    <message>
        <source>alert.password.changed.message</source>
        <translation>Hasło do Twojego konta VPN zostało zmienione. Zaloguj się ponownie, aby dalej korzystać z VPN.</translation>
    </message>
    <message>
        <source>alert.password.changed.button.one</source>
        <translation>Zaloguj się ponownie</translation>
    </message>
    <message>
        <source>alert.password.changed.button.two</source>
        <translation>Później</translation>
    </message>
    <message>
        <source>connection.details.dedicated.ip.title</source>
        <translation>Dedykowany adres IP</translation>
    </message>
    <message>
        <source>connection.details.dedicated.ip.message</source>
        <translation>Twój dedykowany adres IP to adres, z którego korzystasz tylko Ty. Strony internetowe widzą ten sam adres IP przy każdym połączeniu z nim.</translation>
    </message>
    <message>
        <source>alert.iks.UTC.title</source>
        <translation>Nie można się połączyć</translation>
    </message>
    <message>
        <source>alert.iks.UTC.message</source>
        <translation>Nie udało się nawiązać połączenia VPN, a wyłącznik awaryjny blokuje ruch internetowy. Spróbuj połączyć się ponownie lub przywróć dostęp do internetu bez VPN.</translation>
    </message>
    <message>
        <source>alert.iks.app.stopped.message</source>
        <translation>Internet jest zablokowany: aplikacja została zatrzymana, gdy wyłącznik awaryjny był włączony, i wyłącznik nadal blokuje ruch. Połącz się ponownie lub przywróć dostęp do internetu bez VPN.</translation>
    </message>
    <message>
        <source>alert.iks.lift.failed.message</source>
        <translation>Internet jest nadal zablokowany: po rozłączeniu VPN nie udało się zdjąć blokady wyłącznika awaryjnego. Przywróć dostęp do internetu, aby spróbować ponownie, lub połącz się ponownie.</translation>
    </message>
    <message>
        <source>alert.iks.UTC.button.one</source>
        <translation>Spróbuj ponownie</translation>
    </message>
    <message>
        <source>alert.iks.UTC.button.two</source>
        <translation>Przywróć internet</translation>
    </message>
    <message>
        <source>ip.in.use</source>
        <translation>Dedykowany adres IP jest w użyciu</translation>
    </message>
    <message>
        <source>dedicated.ip.kill.session.warning</source>
        <translation>Twój dedykowany adres IP jest połączony na innym urządzeniu. Zakończenie tamtej sesji rozłączy to urządzenie.</translation>
    </message>
    <message>
        <source>kill.session</source>
        <translation>Zakończ sesję</translation>
    </message>
    <message>
        <source>character.limit.exceeded.messsage</source>
        <translation>Twoja wiadomość jest za długa. Skróć ją i spróbuj ponownie.</translation>
    </message>
    <message>
        <source>clear.preference.alert.title</source>
        <translation>Zresetować ustawienia?</translation>
    </message>
    <message>
        <source>clear.preference.alert.message</source>
        <translation>Wszystkie ustawienia VPN i aplikacji zostaną przywrócone do wartości domyślnych, a ostatnie i ulubione lokalizacje zostaną usunięte.</translation>
    </message>
    <message>
        <source>clear.preference.alert.button.one</source>
        <translation>Resetuj</translation>
    </message>
    <message>
        <source>clear.preference.alert.button.two</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>clear.preference.alert.connected.title</source>
        <translation>Najpierw się rozłącz</translation>
    </message>
    <message>
        <source>clear.preference.alert.connected.message</source>
        <translation>Rozłącz VPN, zanim zresetujesz ustawienia.</translation>
    </message>
    <message>
        <source>clear.preference.alert.connected.button.one</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>alert.iks.cannot.change.title</source>
        <translation>Nie można teraz zmienić wyłącznika awaryjnego</translation>
    </message>
    <message>
        <source>alert.iks.cannot.change.message</source>
        <translation>Wyłącznik awaryjny można zmienić tylko przy rozłączonym VPN. Najpierw rozłącz się (lub anuluj nawiązywane połączenie), a potem zmień ustawienie.</translation>
    </message>
    <message>
        <source>alert.refer.a.friend.title</source>
        <translation>Podoba Ci się VORLAN VPN?</translation>
    </message>
    <message>
        <source>alert.refer.a.friend.message</source>
        <translation>Zaproś znajomego, a oboje otrzymacie darmowy miesiąc.</translation>
    </message>
    <message>
        <source>alert.refer.a.friend.button.one</source>
        <translation>Zaproś znajomego</translation>
    </message>
    <message>
        <source>alert.refer.a.friend.button.two</source>
        <translation>Nie teraz</translation>
    </message>
    <message>
        <source>alert.rate.on.store.title</source>
        <translation>Oceń VORLAN VPN</translation>
    </message>
    <message>
        <source>alert.rate.on.store.message</source>
        <translation>Jeśli podoba Ci się aplikacja, Twoja ocena pomoże innym ją znaleźć.</translation>
    </message>
    <message>
        <source>alert.rate.on.store.button.one</source>
        <translation>Oceń na 5 gwiazdek</translation>
    </message>
    <message>
        <source>alert.rate.on.store.button.two</source>
        <translation>Przypomnij mi później</translation>
    </message>
    <message>
        <source>alert.rate.on.store.button.three</source>
        <translation>Nie pytaj ponownie</translation>
    </message>
    <message>
        <source>switch.server.alert.title</source>
        <translation>Zmienić serwer?</translation>
    </message>
    <message>
        <source>switch.server.alert.message</source>
        <translation>Możemy połączyć Cię z innym serwerem w tej samej lokalizacji.</translation>
    </message>
    <message>
        <source>switch.server.alert.button.one</source>
        <translation>Zmień serwer</translation>
    </message>
    <message>
        <source>switch.server.alert.button.two</source>
        <translation>Nie rozłączaj</translation>
    </message>
    <message>
        <source>coc.alert.title</source>
        <translation>Zmienić lokalizację?</translation>
    </message>
    <message>
        <source>coc.alert.message</source>
        <translation>Masz połączenie z inną lokalizacją. Rozłączyć i połączyć z nową?</translation>
    </message>
    <message>
        <source>coc.alert.button.one</source>
        <translation>Zmień lokalizację</translation>
    </message>
    <message>
        <source>coc.alert.button.two</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>coc.same.location.alert.title</source>
        <translation>Już połączono</translation>
    </message>
    <message>
        <source>coc.same.location.alert.message</source>
        <translation>Masz już połączenie z tą lokalizacją.</translation>
    </message>
    <message>
        <source>setting.change.language.alert.title</source>
        <translation>Uruchom ponownie, aby zmienić język</translation>
    </message>
    <message>
        <source>setting.change.language.alert.message</source>
        <translation>VORLAN VPN uruchomi się ponownie, aby wyświetlić nowy język.</translation>
    </message>
    <message>
        <source>setting.change.language.alert.button.one</source>
        <translation>Uruchom ponownie</translation>
    </message>
    <message>
        <source>setting.change.language.alert.button.two</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>alert.title.something.went.wrong</source>
        <translation>Coś poszło nie tak</translation>
    </message>
    <message>
        <source>user.info.failed</source>
        <translation>Nie udało się wczytać danych Twojego konta. Spróbuj ponownie.</translation>
    </message>
    <message>
        <source>vpn.password.failed</source>
        <translation>Nie udało się pobrać Twoich danych logowania do VPN. Spróbuj ponownie.</translation>
    </message>
    <message>
        <source>import.token.failed</source>
        <translation>Nie udało się przenieść Twojej sesji do nowego sposobu logowania. Zaloguj się ponownie.</translation>
    </message>
    <message>
        <source>alert.title.pardon</source>
        <translation>Przepraszamy za utrudnienia</translation>
    </message>
    <message>
        <source>migrate.consent.failed</source>
        <translation>Do Twojego konta logujesz się teraz adresem e-mail. Kontynuuj, aby je przenieść, lub wyloguj się.</translation>
    </message>
    <message>
        <source>user.subscription.required</source>
        <translation>Wymagana subskrypcja</translation>
    </message>
    <message>
        <source>no.paid.user</source>
        <translation>Aby się połączyć, potrzebujesz aktywnej subskrypcji. Kup plan na naszej stronie internetowej.</translation>
    </message>
    <message>
        <source>user.subscription.buy</source>
        <translation>Kup teraz</translation>
    </message>
    <message>
        <source>user.expire.popup.title</source>
        <translation>Subskrypcja wygasła</translation>
    </message>
    <message>
        <source>user.subscription.expired.message</source>
        <translation>Twoja subskrypcja wygasła. Odnów ją, aby znowu się połączyć.</translation>
    </message>
    <message>
        <source>renew.now</source>
        <translation>Odnów teraz</translation>
    </message>
    <message>
        <source>user.expire.message</source>
        <translation>Twoja subskrypcja wygasła. Odnów ją, aby Twoje połączenie pozostało prywatne.</translation>
    </message>
    <message>
        <source>expiry.message.addition</source>
        <translation> Możesz też przełączyć się na inne konto VPN.</translation>
    </message>
    <message>
        <source>user.expire.popup.button.one</source>
        <translation>Odnów teraz</translation>
    </message>
    <message>
        <source>user.expire.popup.button.two</source>
        <translation>Zamknij</translation>
    </message>
    <message>
        <source>user.expire.popup.button.three</source>
        <translation>Zmień konto</translation>
    </message>
    <message>
        <source>user.disable.popup.title</source>
        <translation>Konto wyłączone</translation>
    </message>
    <message>
        <source>user.disable.message</source>
        <translation>To konto VPN jest wyłączone. Nasz zespół wsparcia może Ci pomóc.</translation>
    </message>
    <message>
        <source>user.disable.popup.button.one</source>
        <translation>Skontaktuj się z pomocą</translation>
    </message>
    <message>
        <source>user.disable.popup.button.two</source>
        <translation>Zamknij</translation>
    </message>
    <message>
        <source>user.disable.popup.button.three</source>
        <translation>Zmień konto</translation>
    </message>
    <message>
        <source>user.inactive.popup.title</source>
        <translation>Konto nieaktywne</translation>
    </message>
    <message>
        <source>user.inactive.message</source>
        <translation>To konto VPN nie jest jeszcze aktywne, więc nie może się połączyć. Sprawdź swoją subskrypcję na naszej stronie internetowej.</translation>
    </message>
    <message>
        <source>alert.dedicated.protocol.not.supported.title</source>
        <translation>Protokół nieobsługiwany</translation>
    </message>
    <message>
        <source>alert.dedicated.protocol.not.supported.message %@</source>
        <translation>Twój dedykowany adres IP nie obsługuje protokołu %@. Połączyć się przy użyciu innego protokołu?</translation>
    </message>
    <message>
        <source>alert.dedicated.protocol.button.one</source>
        <translation>Kontynuuj</translation>
    </message>
    <message>
        <source>alert.dedicated.protocol.button.two</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>submit.ticket.popup.title</source>
        <translation>Zgłoszenie wysłane</translation>
    </message>
    <message>
        <source>submit.ticket.popup.message %@</source>
        <translation>Dziękujemy. Numer Twojego zgłoszenia to %@. Odpowiemy e-mailem.</translation>
    </message>
    <message>
        <source>alert.vpn.cancel.title</source>
        <translation>Anulować łączenie?</translation>
    </message>
    <message>
        <source>alert.vpn.cancel.message</source>
        <translation>VPN wciąż się łączy. Czy chcesz przerwać?</translation>
    </message>
    <message>
        <source>alert.vpn.cancel.button.one</source>
        <translation>Przerwij łączenie</translation>
    </message>
    <message>
        <source>alert.vpn.cancel.button.two</source>
        <translation>Kontynuuj łączenie</translation>
    </message>
    <message>
        <source>alert.title.confirmLanguageChange</source>
        <translation>Zmienić język?</translation>
    </message>
    <message>
        <source>alert.message.confirmLanguageChange</source>
        <translation>VORLAN VPN uruchomi się ponownie, aby wyświetlić nowy język.</translation>
    </message>
    <message>
        <source>button.confirmAndRestart</source>
        <translation>Potwierdź i uruchom ponownie</translation>
    </message>
    <message>
        <source>button.cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>button.ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>alert.title.restartFailed</source>
        <translation>Ponowne uruchomienie nie powiodło się</translation>
    </message>
    <message>
        <source>alert.message.restartFailed</source>
        <translation>Nie udało się ponownie uruchomić VORLAN VPN. Zamknij aplikację i otwórz ją ponownie.</translation>
    </message>
    <message>
        <source>logout.connected.alert.title</source>
        <translation>Wylogować się podczas połączenia?</translation>
    </message>
    <message>
        <source>logout.connected.alert.message</source>
        <translation>Wylogowanie rozłączy VPN.</translation>
    </message>
    <message>
        <source>logout.connected.alert.primary.button</source>
        <translation>Wyloguj się</translation>
    </message>
    <message>
        <source>logout.connected.alert.secondary.button</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>vpn.connected</source>
        <translation>Połączono</translation>
    </message>
    <message>
        <source>vpn.connecting</source>
        <translation>Łączenie</translation>
    </message>
    <message>
        <source>vpn.disconnected</source>
        <translation>Rozłączono</translation>
    </message>
    <message>
        <source>vpn.disconnecting</source>
        <translation>Rozłączanie</translation>
    </message>
    <message>
        <source>vpn.disconnect</source>
        <translation>Rozłącz</translation>
    </message>
    <message>
        <source>vpn.connect</source>
        <translation>Połącz</translation>
    </message>
    <message>
        <source>login</source>
        <translation>Zaloguj się</translation>
    </message>
    <message>
        <source>signup</source>
        <translation>Utwórz konto</translation>
    </message>
    <message>
        <source>login.contact.support</source>
        <translation>Potrzebujesz pomocy? Skontaktuj się z pomocą techniczną</translation>
    </message>
    <message>
        <source>login.no.browser</source>
        <translation>Nie udało się uruchomić żadnej przeglądarki. Aby się zalogować, otwórz ten adres w przeglądarce na tym komputerze:</translation>
    </message>
    <message>
        <source>onboarding.title.one</source>
        <translation>Prywatność domyślnie</translation>
    </message>
    <message>
        <source>onboarding.description.one</source>
        <translation>Twój ruch jest szyfrowany w każdej sieci – w domu i w podróży.</translation>
    </message>
    <message>
        <source>onboarding.title.two</source>
        <translation>Serwery na całym świecie</translation>
    </message>
    <message>
        <source>onboarding.description.two</source>
        <translation>Wybierz kraj lub miasto albo pozwól nam wybrać dla Ciebie najszybszy serwer.</translation>
    </message>
    <message>
        <source>switch.account.title</source>
        <translation>Wybierz konto VPN</translation>
    </message>
    <message>
        <source>switch.account.message</source>
        <translation>Twoja subskrypcja obejmuje kilka kont VPN. Którego ma używać to urządzenie?</translation>
    </message>
    <message>
        <source>switch.account.button.switch</source>
        <translation>Przełącz</translation>
    </message>
    <message>
        <source>profile.title</source>
        <translation>Profil</translation>
    </message>
    <message>
        <source>profile.username</source>
        <translation>Nazwa użytkownika VPN</translation>
    </message>
    <message>
        <source>profile.email</source>
        <translation>E-mail</translation>
    </message>
    <message>
        <source>profile.subscription.type</source>
        <translation>Rodzaj subskrypcji</translation>
    </message>
    <message>
        <source>profile.billing.cycle</source>
        <translation>Okres rozliczeniowy</translation>
    </message>
    <message>
        <source>profile.expiry</source>
        <translation>Data wygaśnięcia</translation>
    </message>
    <message>
        <source>automatic.disable.alert.heading</source>
        <translation>Wybrać protokół ręcznie?</translation>
    </message>
    <message>
        <source>automatic.disable.alert.message</source>
        <translation>Automatyczny wybór protokołu dobiera najlepszy protokół dla Twojej sieci. Wyłączyć go i wybrać protokół samodzielnie?</translation>
    </message>
    <message>
        <source>automatic.disable.alert.button.one</source>
        <translation>Wyłącz</translation>
    </message>
    <message>
        <source>automatic.disable.alert.button.two</source>
        <translation>Zostaw automatyczny</translation>
    </message>
    <message>
        <source>fallback.warning.button.keep</source>
        <translation>Zostaw włączone</translation>
    </message>
    <message>
        <source>fallback.warning.button.off</source>
        <translation>Wyłącz</translation>
    </message>
    <message>
        <source>fallback.warning</source>
        <translation>Bez protokołu zapasowego VPN nie spróbuje użyć innego protokołu, gdy wybrany zostanie zablokowany.</translation>
    </message>
    <message>
        <source>alert.dedicated.protocol.not.supported.message.warning %@</source>
        <translation>Twój dedykowany adres IP nie może łączyć się przez %@. Wybierz inny protokół w ustawieniach.</translation>
    </message>
    <message>
        <source>vpn.already-connected</source>
        <translation>Rozłącz VPN, zanim przełączysz się na inne konto VPN.</translation>
    </message>
    <message>
        <source>Global Locations</source>
        <translation>Lokalizacje na świecie</translation>
    </message>
    <message>
        <source>Fetching...</source>
        <translation>Pobieranie…</translation>
    </message>
    <message>
        <source>title_connected</source>
        <translation>Ochrona aktywna</translation>
    </message>
    <message>
        <source>title_connecting</source>
        <translation>Łączenie…</translation>
    </message>
    <message>
        <source>title_disconnected</source>
        <translation>Brak ochrony</translation>
    </message>
    <message>
        <source>title_paused</source>
        <translation>Połączenie wstrzymane</translation>
    </message>
    <message>
        <source>connection.details</source>
        <translation>Połączono z</translation>
    </message>
    <message>
        <source>best.server</source>
        <translation>Najlepsza lokalizacja</translation>
    </message>
    <message>
        <source>quick.connect</source>
        <translation>Szybkie połączenie</translation>
    </message>
    <message>
        <source>cancel.connection</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>disconnect.connection</source>
        <translation>Rozłącz</translation>
    </message>
    <message>
        <source>pause</source>
        <translation>Wstrzymaj</translation>
    </message>
    <message>
        <source>resume.now</source>
        <translation>Wznów teraz</translation>
    </message>
    <message>
        <source>dns.not.protected.title</source>
        <translation>DNS nie jest chroniony</translation>
    </message>
    <message>
        <source>dns.not.protected.message</source>
        <translation>Sieć VPN nie mogła ustawić swoich serwerów DNS w tym systemie (na przykład plik /etc/resolv.conf jest tylko do odczytu). Zapytania o nazwy trafiają do serwera DNS Twojej sieci poza VPN albo nie działają, gdy włączony jest wyłącznik awaryjny. Zezwól na zapis pliku /etc/resolv.conf lub użyj systemd-resolved i połącz się ponownie.</translation>
    </message>
    <message>
        <source>dns.not.protected.notice</source>
        <translation>VPN połączony, ale DNS nie jest chroniony: zapytania o nazwy trafiają poza VPN albo nie działają, gdy włączony jest wyłącznik awaryjny.</translation>
    </message>
    <message>
        <source>settings.reset.title</source>
        <translation>Ustawienia zostały zresetowane</translation>
    </message>
    <message>
        <source>settings.reset.all</source>
        <translation>Nie udało się odczytać ustawień, więc wszystkie przywrócono do wartości domyślnych.</translation>
    </message>
    <message>
        <source>settings.reset.some %@</source>
        <translation>Nie udało się odczytać części ustawień i przywrócono je do wartości domyślnych: %@.</translation>
    </message>
    <message>
        <source>settings.reset.kept %@</source>
        <translation>Nieczytelny plik ustawień zachowano jako %@.</translation>
    </message>
    <message>
        <source>settings.reset.kill.switch.on</source>
        <translation>Wyłącznik awaryjny był włączony i pozostaje włączony.</translation>
    </message>
    <message>
        <source>settings.reset.left %@</source>
        <translation>Zmiany nie są zapisywane, dopóki istnieje %@: nie jest to plik ustawień tej aplikacji, więc pozostawiono go bez zmian.</translation>
    </message>
    <message>
        <source>no.internet</source>
        <translation>Brak połączenia z internetem</translation>
    </message>
    <message>
        <source>wiregurad.beta.information.title</source>
        <translation>Protokół nie jest gotowy</translation>
    </message>
    <message>
        <source>wiregurad.beta.information.details</source>
        <translation>%@ nie jest jeszcze skonfigurowany na tym komputerze. Wybierz inny protokół w ustawieniach lub zezwól na niego, gdy system o to poprosi.</translation>
    </message>
    <message>
        <source>logout.warning.message</source>
        <translation>Czy chcesz się wylogować?</translation>
    </message>
    <message>
        <source>screen.notifications</source>
        <translation>Powiadomienia</translation>
    </message>
    <message>
        <source>screen.about</source>
        <translation>O aplikacji</translation>
    </message>
    <message>
        <source>profile.subscription.status.title</source>
        <translation>Subskrypcja - %1</translation>
    </message>
    <message>
        <source>profile.subscription.expires</source>
        <translation>%1 - wygasa %2</translation>
    </message>
    <message>
        <source>profile.status.active</source>
        <translation>Aktywna</translation>
    </message>
    <message>
        <source>profile.status.expired</source>
        <translation>Wygasła</translation>
    </message>
    <message>
        <source>profile.status.disabled</source>
        <translation>Wyłączona</translation>
    </message>
    <message>
        <source>profile.status.inactive</source>
        <translation>Nieaktywna</translation>
    </message>
    <message>
        <source>profile.status.in-active</source>
        <translation>Nieaktywna</translation>
    </message>
    <message>
        <source>profile.status.unknown</source>
        <translation>Nieznany</translation>
    </message>
    <message>
        <source>profile.status.unpaid</source>
        <translation>Nieopłacona</translation>
    </message>
    <message>
        <source>profile.status.paid</source>
        <translation>Opłacona</translation>
    </message>
    <message>
        <source>profile.billing.monthly</source>
        <translation>Miesięcznie</translation>
    </message>
    <message>
        <source>profile.billing.quarterly</source>
        <translation>Kwartalnie</translation>
    </message>
    <message>
        <source>profile.billing.semiannually</source>
        <translation>Półrocznie</translation>
    </message>
    <message>
        <source>profile.billing.annually</source>
        <translation>Rocznie</translation>
    </message>
    <message>
        <source>profile.billing.yearly</source>
        <translation>Rocznie</translation>
    </message>
    <message>
        <source>profile.billing.biennially</source>
        <translation>Co dwa lata</translation>
    </message>
    <message>
        <source>profile.billing.triennially</source>
        <translation>Co trzy lata</translation>
    </message>
    <message>
        <source>profile.client.free</source>
        <translation>Bezpłatna</translation>
    </message>
    <message>
        <source>profile.client.paid</source>
        <translation>Płatna</translation>
    </message>
    <message>
        <source>profile.client.unpaid</source>
        <translation>Nieopłacona</translation>
    </message>
    <message>
        <source>profile.client.trial</source>
        <translation>Próbna</translation>
    </message>
    <message>
        <source>vpn.disconnect.on.logout</source>
        <translation>Najpierw rozłącz VPN, a potem spróbuj ponownie.</translation>
    </message>
    <message>
        <source>download.interrupted</source>
        <translation>Pobieranie aktualizacji zostało przerwane, ponieważ utracono połączenie z siecią.</translation>
    </message>
    <message>
        <source>update.download.failed</source>
        <translation>Nie udało się pobrać aktualizacji: %1</translation>
    </message>
    <message>
        <source>update.time.remaining</source>
        <translation>Pozostało: %1</translation>
    </message>
    <message>
        <source>time.minute.one</source>
        <translation>%1 minuta</translation>
    </message>
    <message>
        <source>time.minute.few</source>
        <translation>%1 minuty</translation>
    </message>
    <message>
        <source>time.minute.many</source>
        <translation>%1 minut</translation>
    </message>
    <message>
        <source>time.second.one</source>
        <translation>%1 sekunda</translation>
    </message>
    <message>
        <source>time.second.few</source>
        <translation>%1 sekundy</translation>
    </message>
    <message>
        <source>time.second.many</source>
        <translation>%1 sekund</translation>
    </message>
    <message>
        <source>segmented_title_1</source>
        <translation>Ustawienia VPN</translation>
    </message>
    <message>
        <source>segmented_title_2</source>
        <translation>Ustawienia aplikacji</translation>
    </message>
    <message>
        <source>sort.popularity</source>
        <translation>Popularność</translation>
    </message>
    <message>
        <source>sort.alphabetically</source>
        <translation>Alfabetycznie</translation>
    </message>
    <message>
        <source>locations.cities.count</source>
        <translation>Miasta: %@</translation>
    </message>
    <message>
        <source>dedicated.ip.status.failed.title</source>
        <translation>Nie udało się sprawdzić dedykowanego IP</translation>
    </message>
    <message>
        <source>dedicated.ip.status.failed.message</source>
        <translation>Nie udało się ustalić, czy Twój dedykowany adres IP jest używany gdzie indziej, więc nie nawiązano połączenia. Sprawdź połączenie z internetem i spróbuj ponownie.</translation>
    </message>
    <message>
        <source>dedicated.ip.kill.failed.title</source>
        <translation>Nie udało się zakończyć drugiej sesji</translation>
    </message>
    <message>
        <source>dedicated.ip.kill.failed.message</source>
        <translation>Twój dedykowany adres IP jest nadal używany gdzie indziej, więc nie nawiązano połączenia. Spróbuj ponownie za chwilę.</translation>
    </message>
    <message>
        <source>locations.sort.title</source>
        <translation>Sortuj według</translation>
    </message>
    <message>
        <source>locations.sort.popularity</source>
        <translation>Popularność</translation>
    </message>
    <message>
        <source>locations.sort.alphabetically</source>
        <translation>Alfabetycznie</translation>
    </message>
    <message>
        <source>locations.sort.ping</source>
        <translation>Ping</translation>
    </message>
    <message>
        <source>locations.last.pinged %@</source>
        <translation>Ostatni pomiar pingu: %@</translation>
    </message>
    <message>
        <source>locations.refresh.ping</source>
        <translation>Odśwież ping</translation>
    </message>
    <message>
        <source>locations.refreshing.ping</source>
        <translation>Trwa pomiar…</translation>
    </message>
    <message>
        <source>locations.connected</source>
        <translation>Połączono</translation>
    </message>
    <message>
        <source>locations.show.cities</source>
        <translation>Pokaż miasta</translation>
    </message>
    <message>
        <source>locations.favorite.add</source>
        <translation>Dodaj do ulubionych</translation>
    </message>
    <message>
        <source>locations.favorite.remove</source>
        <translation>Usuń z ulubionych</translation>
    </message>
    <message>
        <source>utc.redialing</source>
        <translation>Próbujemy innego serwera…</translation>
    </message>
    <message>
        <source>utc.retry.scheduled</source>
        <translation>Spróbujemy ponownie automatycznie.</translation>
    </message>
    <message>
        <source>main.feedback</source>
        <translation>Prześlij opinię</translation>
    </message>
    <message>
        <source>Favorite Locations</source>
        <translation>Ulubione lokalizacje</translation>
    </message>
    <message>
        <source>Recent Locations</source>
        <translation>Ostatnie lokalizacje</translation>
    </message>
    <message>
        <source>This Location is not available</source>
        <translation>Ta lokalizacja jest niedostępna</translation>
    </message>
    <message>
        <source>search</source>
        <translation>Szukaj</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Szukaj</translation>
    </message>
    <message>
        <source>filter.by</source>
        <translation>Filtruj według</translation>
    </message>
    <message>
        <source>okay</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>empty.locations</source>
        <translation>Brak lokalizacji</translation>
    </message>
    <message>
        <source>locations.tab.all</source>
        <translation>Wszystkie</translation>
    </message>
    <message>
        <source>locations.tab.favorites</source>
        <translation>Ulubione</translation>
    </message>
    <message>
        <source>locations.tab.recent</source>
        <translation>Ostatnie</translation>
    </message>
    <message>
        <source>locations.filter</source>
        <translation>Filtr</translation>
    </message>
    <message>
        <source>locations.filter.p2p</source>
        <translation>Tylko lokalizacje P2P</translation>
    </message>
    <message>
        <source>locations.back</source>
        <translation>Wstecz</translation>
    </message>
    <message>
        <source>locations.connect.country</source>
        <translation>Połącz</translation>
    </message>
    <message>
        <source>Locations</source>
        <translation>Lokalizacje</translation>
    </message>
    <message>
        <source>Favorite</source>
        <translation>Ulubione</translation>
    </message>
    <message>
        <source>Recently Used</source>
        <translation>Ostatnio używane</translation>
    </message>
    <message>
        <source>alert.protocol.change.reconnect.title</source>
        <translation>Połączyć ponownie z nowym protokołem?</translation>
    </message>
    <message>
        <source>alert.protocol.change.reconnect.message</source>
        <translation>Masz połączenie. Aby użyć nowego protokołu, VPN połączy się ponownie z tą samą lokalizacją.</translation>
    </message>
    <message>
        <source>alert.protocol.change.reconnect.not.supported.message</source>
        <translation>Twoja obecna lokalizacja nie obsługuje tego protokołu. VPN połączy się ponownie i wybierze serwer, który go obsługuje.</translation>
    </message>
    <message>
        <source>alert.protocol.change.reconnect.button.one</source>
        <translation>Połącz ponownie</translation>
    </message>
    <message>
        <source>alert.protocol.change.reconnect.button.two</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>alert.title.error</source>
        <translation>Błąd</translation>
    </message>
    <message>
        <source>protocol.system.extension.not.installed.message</source>
        <translation>%1 wymaga tunelu VPN i pomocnika wyłącznika awaryjnego, które nie są skonfigurowane na tym komputerze.</translation>
    </message>
    <message>
        <source>protocol.system.extension.not.installed.button.title</source>
        <translation>Zainstaluj</translation>
    </message>
    <message>
        <source>protocol.system.extension.reboot.required.message</source>
        <translation>Uruchom ponownie komputer, aby dokończyć konfigurację VPN.</translation>
    </message>
    <message>
        <source>protocol.system.extension.reboot.required.button.title</source>
        <translation>Uruchom ponownie</translation>
    </message>
    <message>
        <source>protocol.system.extension.user.approval.message</source>
        <translation>Tunel VPN nie może jeszcze sam konfigurować sieci, więc każde połączenie prosi o hasło.</translation>
    </message>
    <message>
        <source>protocol.system.extension.user.approval.button.title</source>
        <translation>Zezwól</translation>
    </message>
    <message>
        <source>protocol.system.extension.error.message</source>
        <translation>Pomocnik wyłącznika awaryjnego nie akceptuje tej aplikacji (błąd %1). Napraw instalację lub skontaktuj się z pomocą.</translation>
    </message>
    <message>
        <source>protocol.system.extension.error.button.title</source>
        <translation>Czat na żywo</translation>
    </message>
    <message>
        <source>system.extension.install.title</source>
        <translation>Pozwól VPN konfigurować sieć</translation>
    </message>
    <message>
        <source>system.extension.install.details</source>
        <translation>Kliknij Zezwól i raz podaj hasło administratora. Tunel VPN będzie potem konfigurował sieć bez kolejnych pytań.</translation>
    </message>
    <message>
        <source>system.extension.install.primary.button.title</source>
        <translation>Zezwól</translation>
    </message>
    <message>
        <source>protocols.title</source>
        <translation>Protokoły</translation>
    </message>
    <message>
        <source>protocols.back</source>
        <translation>Wstecz</translation>
    </message>
    <message>
        <source>protocols.automatic.title</source>
        <translation>Automatycznie</translation>
    </message>
    <message>
        <source>protocols.automatic.detail</source>
        <translation>Aplikacja wybiera protokół, który najlepiej działa w Twojej sieci.</translation>
    </message>
    <message>
        <source>protocols.manual.title</source>
        <translation>Ręcznie</translation>
    </message>
    <message>
        <source>protocols.manual.detail</source>
        <translation>Wybierz protokół samodzielnie.</translation>
    </message>
    <message>
        <source>protocols.selected.title</source>
        <translation>Protokół</translation>
    </message>
    <message>
        <source>protocols.fallback.title</source>
        <translation>Połącz innym protokołem, gdy ten zawiedzie</translation>
    </message>
    <message>
        <source>protocols.fallback.on</source>
        <translation>Wł.</translation>
    </message>
    <message>
        <source>protocols.fallback.off</source>
        <translation>Wył.</translation>
    </message>
    <message>
        <source>preferences.pane.general</source>
        <translation>Ogólne</translation>
    </message>
    <message>
        <source>preferences.pane.protocols</source>
        <translation>Protokoły</translation>
    </message>
    <message>
        <source>preferences.pane.advanced</source>
        <translation>Zaawansowane</translation>
    </message>
    <message>
        <source>preferences.pane.languages</source>
        <translation>Języki</translation>
    </message>
    <message>
        <source>preferences.pane.about</source>
        <translation>O aplikacji</translation>
    </message>
    <message>
        <source>preferences.pane.coming</source>
        <translation>Te ustawienia pojawią się w jednej z kolejnych wersji aplikacji.</translation>
    </message>
    <message>
        <source>preferences.vpn.summary</source>
        <translation>Jak łączy się VPN: protokół, protokół zapasowy i automatyczne łączenie.</translation>
    </message>
    <message>
        <source>preferences.vpn.protocols.link</source>
        <translation>Ustawienia protokołu</translation>
    </message>
    <message>
        <source>preferences.app.summary</source>
        <translation>Wygląd i uruchamianie aplikacji: język, motyw i start.</translation>
    </message>
    <message>
        <source>preferences.app.languages.link</source>
        <translation>Język</translation>
    </message>
    <message>
        <source>settings.location.title</source>
        <translation>Lokalizacja automatycznego łączenia</translation>
    </message>
    <message>
        <source>settings.location.back</source>
        <translation>Wstecz</translation>
    </message>
    <message>
        <source>settings.location.close</source>
        <translation>Zamknij</translation>
    </message>
    <message>
        <source>settings.location.cities</source>
        <translation>Miasta</translation>
    </message>
    <message>
        <source>pause.option.5</source>
        <translation>Wstrzymaj na 5 minut</translation>
    </message>
    <message>
        <source>pause.option.15</source>
        <translation>Wstrzymaj na 15 minut</translation>
    </message>
    <message>
        <source>pause.option.30</source>
        <translation>Wstrzymaj na 30 minut</translation>
    </message>
    <message>
        <source>pause.option.60</source>
        <translation>Wstrzymaj na 1 godzinę</translation>
    </message>
    <message>
        <source>paused.until</source>
        <translation>Wznowienie o %@</translation>
    </message>
    <message>
        <source>pause.error.title</source>
        <translation>Nie udało się wstrzymać ani wznowić</translation>
    </message>
    <message>
        <source>alert.iks.UTC.counter.message %@</source>
        <translation>Ponowna próba za %@ s…</translation>
    </message>
    <message>
        <source>connection.feedback.text.rating</source>
        <translation>Jak oceniasz to połączenie?</translation>
    </message>
    <message>
        <source>connection.feedback.text.desired.outcome</source>
        <translation>Czy to połączenie spełniło Twoje oczekiwania?</translation>
    </message>
    <message>
        <source>connection.rating.greetings.message</source>
        <translation>Dziękujemy za opinię!</translation>
    </message>
    <message>
        <source>connection.details.traffic</source>
        <translation>Ruch</translation>
    </message>
    <message>
        <source>connection.details.port.forwarding</source>
        <translation>Przekierowanie portów</translation>
    </message>
    <message>
        <source>connection.details.port.forwarding.loading</source>
        <translation>Wczytywanie…</translation>
    </message>
    <message>
        <source>connection.details.port.forwarding.all.opened</source>
        <translation>Wszystkie porty są otwarte</translation>
    </message>
    <message>
        <source>connection.details.port.forwarding.all.blocked</source>
        <translation>Wszystkie porty są zablokowane</translation>
    </message>
    <message>
        <source>connection.details.port.forwarding.failed.to.load</source>
        <translation>Nie udało się wczytać stanu przekierowania portów</translation>
    </message>
    <message>
        <source>connection.details.port.forwarding.disabled</source>
        <translation>Przekierowanie portów jest wyłączone na Twoim koncie</translation>
    </message>
    <message>
        <source>connection.details.port.forwarding.expired</source>
        <translation>Twój dodatek przekierowania portów wygasł</translation>
    </message>
    <message>
        <source>connection.details.port.forwarding.retry</source>
        <translation>Ponów</translation>
    </message>
    <message>
        <source>connection.details.buy.dedicated.ip</source>
        <translation>Kup dedykowany adres IP</translation>
    </message>
    <message>
        <source>connection.details.buy.port.forwarding</source>
        <translation>Kup przekierowanie portów</translation>
    </message>
    <message>
        <source>connection.details.preferences</source>
        <translation>Ustawienia połączenia ›</translation>
    </message>
    <message>
        <source>connected.location.loading</source>
        <translation>Ustalanie lokalizacji…</translation>
    </message>
    <message>
        <source>connected.location.favorite.add</source>
        <translation>Dodaj do ulubionych</translation>
    </message>
    <message>
        <source>connected.location.favorite.remove</source>
        <translation>Usuń z ulubionych</translation>
    </message>
    <message>
        <source>refer.a.friend.back</source>
        <translation>‹ Wstecz</translation>
    </message>
    <message>
        <source>refer.a.friend.title</source>
        <translation>Poleć znajomemu</translation>
    </message>
    <message>
        <source>refer.a.friend.subtitle</source>
        <translation>Udostępnij swój osobisty link. Znajomi, którzy zarejestrują się przez niego, liczą się jako Twoje zaproszenia.</translation>
    </message>
    <message>
        <source>refer.a.friend.invite.email</source>
        <translation>Zaproś e-mailem</translation>
    </message>
    <message>
        <source>refer.a.friend.copy.link</source>
        <translation>Kopiuj link</translation>
    </message>
    <message>
        <source>refer.a.friend.share</source>
        <translation>Udostępnij</translation>
    </message>
    <message>
        <source>refer.a.friend.learn.more</source>
        <translation>Dowiedz się więcej</translation>
    </message>
    <message>
        <source>refer.a.friend.error</source>
        <translation>Nie udało się wczytać linku polecającego.</translation>
    </message>
    <message>
        <source>refer.a.friend.loading</source>
        <translation>Wczytywanie linku…</translation>
    </message>
    <message>
        <source>refer.a.friend.invites.available %@</source>
        <translation>Pozostałe zaproszenia: %@</translation>
    </message>
    <message>
        <source>refer.a.friend.no.mail</source>
        <translation>Nie udało się otworzyć programu pocztowego. Skopiuj link.</translation>
    </message>
    <message>
        <source>refer.a.friend.link.copied</source>
        <translation>Skopiowano link</translation>
    </message>
    <message>
        <source>refer.a.friend.sharing.message %@</source>
        <translation>Chroń swoją prywatność z VORLAN VPN: %@</translation>
    </message>
    <message>
        <source>dashboard.refer.a.friend.message</source>
        <translation>Lubisz VORLAN VPN? Zaproś znajomych.</translation>
    </message>
    <message>
        <source>dashboard.refer.a.friend.button.text</source>
        <translation>Poleć znajomemu</translation>
    </message>
    <message>
        <source>setup.devices.title</source>
        <translation>Skonfiguruj inne urządzenia</translation>
    </message>
    <message>
        <source>setup.devices.subtitle</source>
        <translation>Chroń także inne urządzenia: pobierz aplikację na każde z nich.</translation>
    </message>
    <message>
        <source>setup.devices.windows</source>
        <translation>Windows</translation>
    </message>
    <message>
        <source>setup.devices.mac</source>
        <translation>macOS</translation>
    </message>
    <message>
        <source>setup.devices.ios</source>
        <translation>iOS</translation>
    </message>
    <message>
        <source>setup.devices.android</source>
        <translation>Android</translation>
    </message>
    <message>
        <source>setup.devices.error</source>
        <translation>Nie udało się wczytać listy aplikacji: %@</translation>
    </message>
    <message>
        <source>setup.devices.loading</source>
        <translation>Wczytywanie…</translation>
    </message>
    <message>
        <source>vpnsettings.autoconnect.title</source>
        <translation>Łącz automatycznie po uruchomieniu</translation>
    </message>
    <message>
        <source>vpnsettings.autoconnect.detail</source>
        <translation>Łącz od razu po uruchomieniu aplikacji.</translation>
    </message>
    <message>
        <source>vpnsettings.autoconnect.option</source>
        <translation>Połącz z</translation>
    </message>
    <message>
        <source>vpnsettings.autoconnect.change</source>
        <translation>Zmień lokalizację</translation>
    </message>
    <message>
        <source>vpnsettings.protocol.title</source>
        <translation>Protokół połączenia</translation>
    </message>
    <message>
        <source>vpnsettings.protocol.detail</source>
        <translation>Sposób łączenia z serwerem VPN.</translation>
    </message>
    <message>
        <source>vpnsettings.protocol.link</source>
        <translation>Ustawienia protokołu</translation>
    </message>
    <message>
        <source>vpnsettings.trackerblocker.title</source>
        <translation>Blokada trackerów</translation>
    </message>
    <message>
        <source>vpnsettings.trackerblocker.detail</source>
        <translation>Niedostępna w tej wersji.</translation>
    </message>
    <message>
        <source>vpnsettings.killswitch.title</source>
        <translation>Wyłącznik awaryjny</translation>
    </message>
    <message>
        <source>vpnsettings.killswitch.detail</source>
        <translation>Blokuje internet, gdy VPN nie jest połączony lub jest wstrzymany. Gdy VPN jest połączony, blokuje też sieć lokalną: przechodzi tylko ruch VPN.</translation>
    </message>
    <message>
        <source>vpnsettings.toggle.on</source>
        <translation>Wł.</translation>
    </message>
    <message>
        <source>vpnsettings.toggle.off</source>
        <translation>Wył.</translation>
    </message>
    <message>
        <source>protocol.install.failed.title</source>
        <translation>Nie udało się przygotować VPN</translation>
    </message>
    <message>
        <source>protocol.install.step.failed</source>
        <translation>Polecenie „%1” nie powiodło się (kod %2).</translation>
    </message>
    <message>
        <source>protocol.install.step.not.started</source>
        <translation>Nie można uruchomić %1; jest potrzebny, aby poprosić o hasło administratora.</translation>
    </message>
    <message>
        <source>protocol.install.tunnel.missing</source>
        <translation>Brakuje programu tunelu VPN: %1. Zainstaluj aplikację ponownie.</translation>
    </message>
    <message>
        <source>protocol.install.helper.missing</source>
        <translation>Pomocnik wyłącznika awaryjnego nie jest zainstalowany i nie można go uruchomić.</translation>
    </message>
    <message>
        <source>protocol.install.not.signed</source>
        <translation>Pomocnik wyłącznika awaryjnego nie akceptuje tej aplikacji: brakuje jej podpisu lub podpis się nie zgadza. Zainstaluj aplikację ponownie.</translation>
    </message>
    <message>
        <source>protocol.install.no.capability</source>
        <translation>Program tunelu VPN %1 nie może konfigurować sieci (brakuje mu uprawnienia cap_net_admin).</translation>
    </message>
    <message>
        <source>protocol.ikev2.strongswan.missing.message</source>
        <translation>IKEv2 i IPSec działają na strongSwan, który nie jest zainstalowany na tym komputerze ze wszystkim, czego potrzebuje. Zainstaluj pakiety strongswan-charon, strongswan-swanctl, libcharon-extra-plugins, libcharon-extauth-plugins i libstrongswan-standard-plugins.</translation>
    </message>
    <message>
        <source>protocol.ikev2.strongswan.missing.title</source>
        <translation>Nadal brakuje strongSwan</translation>
    </message>
    <message>
        <source>protocol.ikev2.strongswan.check.button.title</source>
        <translation>Sprawdź ponownie</translation>
    </message>
    <message>
        <source>settings.killswitch.not.on.alert.message</source>
        <translation>Nie udało się włączyć wyłącznika awaryjnego: %1</translation>
    </message>
    <message>
        <source>settings.killswitch.not.off.alert.message</source>
        <translation>Nie udało się wyłączyć wyłącznika awaryjnego: blokady internetu nie można było zdjąć, więc pozostaje włączony. Spróbuj ponownie.</translation>
    </message>
    <message>
        <source>advanced.ping.title</source>
        <translation>Pokazuj opóźnienie</translation>
    </message>
    <message>
        <source>advanced.ping.detail</source>
        <translation>Pokazuj ping każdej lokalizacji na listach lokalizacji.</translation>
    </message>
    <message>
        <source>advanced.killswitch.title</source>
        <translation>Wyłącznik awaryjny</translation>
    </message>
    <message>
        <source>advanced.killswitch.detail</source>
        <translation>Blokuje internet, gdy VPN nie jest połączony lub jest wstrzymany. Gdy VPN jest połączony, blokuje też sieć lokalną: przechodzi tylko ruch VPN.</translation>
    </message>
    <message>
        <source>advanced.personalise.title</source>
        <translation>Spersonalizowane serwery</translation>
    </message>
    <message>
        <source>advanced.personalise.detail</source>
        <translation>Dobieraj serwery na podstawie Twoich ocen połączeń.</translation>
    </message>
    <message>
        <source>advanced.clear.title</source>
        <translation>Wyczyść preferencje</translation>
    </message>
    <message>
        <source>advanced.clear.detail</source>
        <translation>Przywróć domyślne ustawienia tego konta.</translation>
    </message>
    <message>
        <source>advanced.clear.button</source>
        <translation>Wyczyść</translation>
    </message>
    <message>
        <source>helpertool.not.installed</source>
        <translation>Narzędzie pomocnicze nie jest zainstalowane: wyłącznik awaryjny pozostaje wyłączony.</translation>
    </message>
    <message>
        <source>helpertool.not.ready</source>
        <translation>Nie udało się uruchomić narzędzia pomocniczego: wyłącznik awaryjny pozostaje wyłączony.</translation>
    </message>
    <message>
        <source>update.screen.title</source>
        <translation>Dostępna jest nowa wersja VORLAN VPN</translation>
    </message>
    <message>
        <source>update.screen.title.forced</source>
        <translation>Ta aktualizacja VORLAN VPN jest wymagana</translation>
    </message>
    <message>
        <source>update.screen.version</source>
        <translation>Wersja %1 jest gotowa do instalacji. Masz wersję %2.</translation>
    </message>
    <message>
        <source>update.screen.forced.message</source>
        <translation>Zainstaluj ją, aby dalej korzystać z VORLAN VPN. Do tego czasu niektóre funkcje mogą nie działać.</translation>
    </message>
    <message>
        <source>update.screen.release.notes</source>
        <translation>Przeczytaj informacje o wydaniu</translation>
    </message>
    <message>
        <source>update.screen.install</source>
        <translation>Zainstaluj teraz</translation>
    </message>
    <message>
        <source>update.screen.remind</source>
        <translation>Przypomnij później</translation>
    </message>
    <message>
        <source>update.screen.quit</source>
        <translation>Zakończ</translation>
    </message>
    <message>
        <source>update.screen.cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>update.screen.downloading</source>
        <translation>Pobieranie aktualizacji…</translation>
    </message>
    <message>
        <source>update.screen.calculating</source>
        <translation>Obliczanie…</translation>
    </message>
    <message>
        <source>update.screen.verifying</source>
        <translation>Sprawdzanie i instalowanie aktualizacji…</translation>
    </message>
    <message>
        <source>about.title</source>
        <translation>O VORLAN VPN</translation>
    </message>
    <message>
        <source>about.version</source>
        <translation>Wersja %1</translation>
    </message>
    <message>
        <source>about.detail</source>
        <translation>VORLAN VPN chroni prywatność i bezpieczeństwo Twojego połączenia w każdej sieci, z którą się łączysz.</translation>
    </message>
    <message>
        <source>about.read.more</source>
        <translation>Czytaj więcej</translation>
    </message>
    <message>
        <source>about.check.update</source>
        <translation>Sprawdź aktualizacje</translation>
    </message>
    <message>
        <source>about.back</source>
        <translation>Wróć do panelu</translation>
    </message>
    <message>
        <source>troubleshoot.account.expired.title</source>
        <translation>Twoja subskrypcja wygasła</translation>
    </message>
    <message>
        <source>troubleshoot.account.expired.message</source>
        <translation>Odnów plan, aby znów się połączyć.</translation>
    </message>
    <message>
        <source>troubleshoot.account.expired.button.primary</source>
        <translation>Odnów teraz</translation>
    </message>
    <message>
        <source>troubleshoot.account.disabled.title</source>
        <translation>Twoje konto jest wyłączone</translation>
    </message>
    <message>
        <source>troubleshoot.account.disabled.message</source>
        <translation>Skontaktuj się z pomocą techniczną, aby poznać powód i ponownie włączyć konto.</translation>
    </message>
    <message>
        <source>troubleshoot.account.disabled.button.primary</source>
        <translation>Skontaktuj się z pomocą</translation>
    </message>
    <message>
        <source>troubleshoot.account.invalid.title</source>
        <translation>Nie udało się zweryfikować konta</translation>
    </message>
    <message>
        <source>troubleshoot.account.invalid.message</source>
        <translation>Twoje dane logowania VPN są już nieważne. Wyloguj się i zaloguj ponownie.</translation>
    </message>
    <message>
        <source>troubleshoot.account.invalid.button.primary</source>
        <translation>Wyloguj</translation>
    </message>
    <message>
        <source>troubleshoot.contact.support.title</source>
        <translation>Nie udało się połączyć z dedykowanym IP</translation>
    </message>
    <message>
        <source>troubleshoot.contact.support.message</source>
        <translation>Twoje konto jest aktywne. Nasz zespół pomocy może sprawdzić serwer dedykowanego IP.</translation>
    </message>
    <message>
        <source>troubleshoot.contact.support.button.primary</source>
        <translation>Czat na żywo</translation>
    </message>
    <message>
        <source>troubleshoot.account.active.title</source>
        <translation>Twoje konto jest aktywne</translation>
    </message>
    <message>
        <source>troubleshoot.account.active.message</source>
        <translation>Problem nie leży po stronie konta. Spróbuj innej lokalizacji lub porozmawiaj z nami na czacie.</translation>
    </message>
    <message>
        <source>troubleshoot.account.active.button.primary</source>
        <translation>Czat na żywo</translation>
    </message>
    <message>
        <source>troubleshoot.account.active.button.tertiary</source>
        <translation>Przeczytaj artykuł pomocy</translation>
    </message>
    <message>
        <source>troubleshoot.switch.automatic.protocol.title</source>
        <translation>Wypróbuj automatyczny protokół</translation>
    </message>
    <message>
        <source>troubleshoot.switch.automatic.protocol.message</source>
        <translation>Twoje konto jest aktywne, ale wybrany protokół może być blokowany w tej sieci. Pozwól aplikacji wybrać protokół.</translation>
    </message>
    <message>
        <source>troubleshoot.switch.automatic.protocol.button.primary</source>
        <translation>Zmień protokół</translation>
    </message>
    <message>
        <source>troubleshoot.account.unchecked.message</source>
        <translation>Nie udało się sprawdzić konta (brak połączenia lub błąd serwera), więc te kroki zakładają, że jest aktywne.</translation>
    </message>
    <message>
        <source>troubleshoot.checking</source>
        <translation>Sprawdzamy konto…</translation>
    </message>
    <message>
        <source>troubleshoot.button.cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>submit.ticket</source>
        <translation>Zgłoszenie do pomocy</translation>
    </message>
    <message>
        <source>submit.ticket.button.title</source>
        <translation>Wyślij</translation>
    </message>
    <message>
        <source>sumbit.ticket.title.one</source>
        <translation>Masz problem z VORLAN VPN? Opisz go poniżej, a odezwiemy się z rozwiązaniem.</translation>
    </message>
    <message>
        <source>sumbit.ticket.title.two</source>
        <translation>Opisz problem</translation>
    </message>
    <message>
        <source>submit.ticket.placeholder</source>
        <translation>Co się dzieje?</translation>
    </message>
    <message>
        <source>report.bug.title</source>
        <translation>Zgłoś błąd</translation>
    </message>
    <message>
        <source>report.bug.button.title</source>
        <translation>Zgłoś</translation>
    </message>
    <message>
        <source>report.bug.title.one</source>
        <translation>Trafiłeś na błąd w VORLAN VPN? Opisz go dokładnie, abyśmy mogli go zbadać i naprawić.</translation>
    </message>
    <message>
        <source>report.bug.title.two</source>
        <translation>Opisz błąd:</translation>
    </message>
    <message>
        <source>report.bug.placeholder</source>
        <translation>Podaj kroki prowadzące do błędu, oczekiwane zachowanie
i to, co faktycznie się stało.</translation>
    </message>
    <message>
        <source>support.ticket.palceholder</source>
        <translation>Napisz wiadomość do naszego zespołu pomocy</translation>
    </message>
    <message>
        <source>support.ticket.pane.title</source>
        <translation>Napisz do nas</translation>
    </message>
    <message>
        <source>support.ticket.empty.message</source>
        <translation>Wiadomość nie może być pusta.</translation>
    </message>
    <message>
        <source>support.member.area</source>
        <translation>Strefa klienta</translation>
    </message>
    <message>
        <source>api.unknown.error.message</source>
        <translation>Coś poszło nie tak. Spróbuj ponownie.</translation>
    </message>
    <message>
        <source>support.back</source>
        <translation>Wstecz</translation>
    </message>
    <message>
        <source>support.tab.faq</source>
        <translation>FAQ</translation>
    </message>
    <message>
        <source>support.tab.ticket</source>
        <translation>Zgłoszenie</translation>
    </message>
    <message>
        <source>support.tab.chat</source>
        <translation>Czat</translation>
    </message>
    <message>
        <source>support.livechat.message</source>
        <translation>Porozmawiaj z naszym zespołem pomocy w przeglądarce. Jesteśmy dostępni całą dobę.</translation>
    </message>
    <message>
        <source>support.livechat.button</source>
        <translation>Rozpocznij czat</translation>
    </message>
    <message>
        <source>help.heading</source>
        <translation>Jak możemy pomóc?</translation>
    </message>
    <message>
        <source>help.support.ticket.title</source>
        <translation>Wyślij zgłoszenie</translation>
    </message>
    <message>
        <source>help.support.ticket.subtitle</source>
        <translation>Odpowiemy e-mailem</translation>
    </message>
    <message>
        <source>help.report.bug.title</source>
        <translation>Zgłoś błąd</translation>
    </message>
    <message>
        <source>help.report.bug.subtitle</source>
        <translation>Powiedz, co nie działa</translation>
    </message>
    <message>
        <source>help.faq.title</source>
        <translation>FAQ</translation>
    </message>
    <message>
        <source>help.faq.subtitle</source>
        <translation>Odpowiedzi na częste pytania</translation>
    </message>
    <message>
        <source>help.support.center.title</source>
        <translation>Centrum pomocy</translation>
    </message>
    <message>
        <source>help.support.center.subtitle</source>
        <translation>Poradniki i artykuły</translation>
    </message>
    <message>
        <source>help.live.chat.title</source>
        <translation>Czat na żywo</translation>
    </message>
    <message>
        <source>help.live.chat.subtitle</source>
        <translation>Porozmawiaj z nami teraz</translation>
    </message>
    <message>
        <source>web.sheet.cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>general.title</source>
        <translation>Ogólne</translation>
    </message>
    <message>
        <source>general.launch.at.login</source>
        <translation>Uruchamiaj po zalogowaniu</translation>
    </message>
    <message>
        <source>general.autoconnect.launch</source>
        <translation>Łącz po uruchomieniu aplikacji</translation>
    </message>
    <message>
        <source>general.autoconnect.option</source>
        <translation>Łącz z</translation>
    </message>
    <message>
        <source>general.autoconnect.location</source>
        <translation>Lokalizacja</translation>
    </message>
    <message>
        <source>general.autoconnect.change</source>
        <translation>Zmień</translation>
    </message>
    <message>
        <source>general.auto.update</source>
        <translation>Sprawdzaj aktualizacje automatycznie</translation>
    </message>
    <message>
        <source>general.hide.dock.icon</source>
        <translation>Ukryj na pasku zadań</translation>
    </message>
    <message>
        <source>general.show.notifications</source>
        <translation>Powiadomienia VPN</translation>
    </message>
    <message>
        <source>general.prevent.sleep</source>
        <translation>Nie usypiaj komputera</translation>
    </message>
    <message>
        <source>general.autoconnect.wake</source>
        <translation>Łącz po wybudzeniu</translation>
    </message>
    <message>
        <source>general.autoreconnect.drop</source>
        <translation>Łącz ponownie po zerwaniu połączenia</translation>
    </message>
    <message>
        <source>general.appearance</source>
        <translation>Wygląd</translation>
    </message>
    <message>
        <source>general.language</source>
        <translation>Język</translation>
    </message>
    <message>
        <source>general.language.change</source>
        <translation>Zmień</translation>
    </message>
    <message>
        <source>general.clear.preferences</source>
        <translation>Wyczyść</translation>
    </message>
    <message>
        <source>general.clear.preferences.title</source>
        <translation>Wyczyść ustawienia</translation>
    </message>
    <message>
        <source>settings.preference-not-changed.alert.message</source>
        <translation>Nie udało się zmienić ustawienia. Spróbuj ponownie.</translation>
    </message>
    <message>
        <source>settings.switch.on</source>
        <translation>Wł.</translation>
    </message>
    <message>
        <source>settings.switch.off</source>
        <translation>Wył.</translation>
    </message>
    <message>
        <source>app.settings.appearance</source>
        <translation>Wygląd</translation>
    </message>
    <message>
        <source>app.settings.theme</source>
        <translation>Motyw</translation>
    </message>
    <message>
        <source>app.settings.language.open</source>
        <translation>Wybierz</translation>
    </message>
    <message>
        <source>app.settings.version</source>
        <translation>Wersja</translation>
    </message>
    <message>
        <source>app.settings.version.check</source>
        <translation>Sprawdź aktualizacje</translation>
    </message>
    <message>
        <source>app.settings.version.cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>languages.title</source>
        <translation>Język</translation>
    </message>
    <message>
        <source>languages.restart.note</source>
        <translation>Aplikacja uruchomi się ponownie, aby pokazać nowy język.</translation>
    </message>
    <message>
        <source>languages.sheet.title</source>
        <translation>Wybierz język aplikacji</translation>
    </message>
    <message>
        <source>languages.sheet.cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>languages.sheet.change</source>
        <translation>Zmień</translation>
    </message>
    <message>
        <source>kyrel.connected-notification.message</source>
        <translation>Połączono z VPN. Twój ruch jest chroniony.</translation>
    </message>
    <message>
        <source>kyrel.disconnected-notification.message</source>
        <translation>Rozłączono z VPN.</translation>
    </message>
    <message>
        <source>kyrel.dropped-notification.message</source>
        <translation>Połączenie VPN zostało przerwane. Twój ruch nie jest już chroniony.</translation>
    </message>
    <message>
        <source>troubleshoot.unavailable</source>
        <translation>Rozwiązywanie problemów jest teraz niedostępne.</translation>
    </message>
    <message>
        <source>left.panel.dedicatedIp.section.title</source>
        <translation>Dedykowany adres IP</translation>
    </message>
    <message>
        <source>left.panel.recommended.server.section.title</source>
        <translation>Najszybsza lokalizacja</translation>
    </message>
    <message>
        <source>left.panel.recent.section.title</source>
        <translation>Ostatnio połączone</translation>
    </message>
    <message>
        <source>left.panel.favorite.section.title</source>
        <translation>Ulubione</translation>
    </message>
    <message>
        <source>empty.recents</source>
        <translation>Tu pojawią się lokalizacje, z którymi się połączysz.</translation>
    </message>
    <message>
        <source>empty.favorites</source>
        <translation>Oznacz lokalizację gwiazdką, aby była tutaj.</translation>
    </message>
    <message>
        <source>addon.dialog.get</source>
        <translation>Kup teraz</translation>
    </message>
    <message>
        <source>addon.dialog.cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>notifications.today</source>
        <translation>Dzisiaj</translation>
    </message>
    <message>
        <source>notifications.yesterday</source>
        <translation>Wczoraj</translation>
    </message>
    <message>
        <source>notifications.empty</source>
        <translation>Nie masz jeszcze powiadomień.</translation>
    </message>
    <message>
        <source>connection.rating.window.title</source>
        <translation>Oceń to połączenie</translation>
    </message>
    <message>
        <source>connection.rating.title</source>
        <translation>Co poszło nie tak?</translation>
    </message>
    <message>
        <source>connection.rating.subtitle</source>
        <translation>Opowiedz nam o tym połączeniu, abyśmy mogli je ulepszyć.</translation>
    </message>
    <message>
        <source>connection.rating.comment.placeholder</source>
        <translation>Dodaj komentarz</translation>
    </message>
    <message>
        <source>connection.rating.submit</source>
        <translation>Wyślij</translation>
    </message>
    <message>
        <source>connection.rating.cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>connection.rating.sending</source>
        <translation>Wysyłanie…</translation>
    </message>
    <message>
        <source>connection.rating.error.no.option.selected</source>
        <translation>Wybierz powód.</translation>
    </message>
    <message>
        <source>connection.rating.error.no.comment</source>
        <translation>Napisz nam kilka słów w polu komentarza.</translation>
    </message>
    <message>
        <source>connection.rating.error.not.sent</source>
        <translation>Nie udało się wysłać oceny. Sprawdź połączenie i spróbuj ponownie.</translation>
    </message>
    <message>
        <source>dislike.reason.slow_speed.title</source>
        <translation>Niska prędkość</translation>
    </message>
    <message>
        <source>dislike.reason.slow_speed.placeholder</source>
        <translation>Które strony lub aplikacje działały wolno? (opcjonalnie)</translation>
    </message>
    <message>
        <source>dislike.reason.site_unreachable.title</source>
        <translation>Nie udało się otworzyć strony lub aplikacji</translation>
    </message>
    <message>
        <source>dislike.reason.site_unreachable.placeholder</source>
        <translation>Której strony lub aplikacji nie udało się otworzyć?</translation>
    </message>
    <message>
        <source>dislike.reason.connection_dropped.title</source>
        <translation>Połączenie zostało przerwane</translation>
    </message>
    <message>
        <source>dislike.reason.connection_dropped.placeholder</source>
        <translation>Kiedy połączenie zostało przerwane i co się wtedy działo? (opcjonalnie)</translation>
    </message>
    <message>
        <source>dislike.reason.wrong_location.title</source>
        <translation>Wyświetlana jest niewłaściwa lokalizacja</translation>
    </message>
    <message>
        <source>dislike.reason.wrong_location.placeholder</source>
        <translation>Która strona pokazała niewłaściwą lokalizację? (opcjonalnie)</translation>
    </message>
    <message>
        <source>dislike.reason.other.title</source>
        <translation>Coś innego</translation>
    </message>
    <message>
        <source>dislike.reason.other.placeholder</source>
        <translation>Opisz, co poszło nie tak</translation>
    </message>
    <message>
        <source>connection.feedback.thumbs.up</source>
        <translation>Dobre połączenie</translation>
    </message>
    <message>
        <source>connection.feedback.thumbs.down</source>
        <translation>Słabe połączenie</translation>
    </message>
    <message>
        <source>support.web.unavailable</source>
        <translation>Nie można tu wyświetlić stron pomocy. Otwórz je w przeglądarce.</translation>
    </message>
    <message>
        <source>error.-1.title</source>
        <translation>Nie można połączyć</translation>
    </message>
    <message>
        <source>error.-1.message</source>
        <translation>Nie udało się połączyć z wybraną lokalizacją. Spróbuj ponownie lub wybierz inną lokalizację. (Kod błędu %@)</translation>
    </message>
    <message>
        <source>error.5003.title</source>
        <translation>Połączenie nie powiodło się</translation>
    </message>
    <message>
        <source>error.5003.message</source>
        <translation>Serwer VPN nie odpowiedział na czas lub odrzucił połączenie. Jeśli to się powtarza, wybierz inny protokół lub lokalizację.</translation>
    </message>
    <message>
        <source>error.-408.title</source>
        <translation>Połączenie anulowane</translation>
    </message>
    <message>
        <source>error.-408.message</source>
        <translation>Próba połączenia została anulowana. Jeśli łączenie wciąż się nie udaje, narzędzie do rozwiązywania problemów pomoże znaleźć przyczynę.</translation>
    </message>
    <message>
        <source>error.button.try.again</source>
        <translation>Spróbuj ponownie</translation>
    </message>
    <message>
        <source>error.button.contact.support</source>
        <translation>Napisz do pomocy</translation>
    </message>
    <message>
        <source>error.button.change.protocol</source>
        <translation>Zmień protokół</translation>
    </message>
    <message>
        <source>error.button.cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>error.button.troubleshoot</source>
        <translation>Rozwiąż problem</translation>
    </message>
    <message>
        <source>error.button.close</source>
        <translation>Zamknij</translation>
    </message>
</context>
</TS>
