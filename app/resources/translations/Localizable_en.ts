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
        <source>error.iks.not.ready.title</source>
        <translation>Kill Switch Not Ready</translation>
    </message>
    <message>
        <source>error.iks.not.ready.message</source>
        <translation>The VPN did not connect: with the Kill Switch on, a connection starts only once the Kill Switch blocks everything outside the VPN, and its helper could not put that block in place. Try again, or turn the Kill Switch off in the advanced settings.</translation>
    </message>
    <message>
        <source>error.vpn.other.user.title</source>
        <translation>Another User's VPN Is Connected</translation>
    </message>
    <message>
        <source>error.vpn.other.user.message</source>
        <translation>The VPN did not connect: another user of this computer is connected to a VPN, and two users' VPN connections cannot share this computer's network. A connection can be made once they disconnect.</translation>
    </message>
    <message>
        <source>error.iks.other.user.title</source>
        <translation>Another User's Kill Switch Is On</translation>
    </message>
    <message>
        <source>error.iks.other.user.message</source>
        <translation>The VPN did not connect: another user of this computer has the Kill Switch on, and it blocks every connection from this computer outside their VPN, yours too. A connection can be made once they disconnect or turn their Kill Switch off.</translation>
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
        <source>menu.application</source>
        <translation>VORLAN VPN</translation>
    </message>
    <message>
        <source>menu.check.update</source>
        <translation>Check for Update…</translation>
    </message>
    <message>
        <source>menu.preferences</source>
        <translation>Preferences…</translation>
    </message>
    <message>
        <source>menu.logout</source>
        <translation>Log Out</translation>
    </message>
    <message>
        <source>menu.help</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>menu.faq</source>
        <translation>FAQ</translation>
    </message>
    <message>
        <source>menu.contact.support</source>
        <translation>Contact Support</translation>
    </message>
    <message>
        <source>menu.privacy.policy</source>
        <translation>Privacy Policy</translation>
    </message>
    <message>
        <source>menu.terms.of.service</source>
        <translation>Terms of Service</translation>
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
    <message>
        <source>ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>retry</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>proceed</source>
        <translation>Proceed</translation>
    </message>
    <message>
        <source>logout</source>
        <translation>Log Out</translation>
    </message>
    <message>
        <source>caution</source>
        <translation>Caution</translation>
    </message>
    <message>
        <source>quit.warning</source>
        <translation>Logging out turns the Kill Switch off and ends your VPN connection. Do you want to log out?</translation>
    </message>
    <message>
        <source>alert.password.changed.title</source>
        <translation>Password Changed</translation>
    </message>
    <message>
        <source>alert.password.changed.message</source>
        <translation>The password of your VPN account was changed. Please log in again to keep using the VPN.</translation>
    </message>
    <message>
        <source>alert.password.changed.button.one</source>
        <translation>Log In Again</translation>
    </message>
    <message>
        <source>alert.password.changed.button.two</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>connection.details.dedicated.ip.title</source>
        <translation>Dedicated IP</translation>
    </message>
    <message>
        <source>connection.details.dedicated.ip.message</source>
        <translation>Your Dedicated IP is an address that only you use. Websites see the same IP every time you connect to it.</translation>
    </message>
    <message>
        <source>alert.iks.UTC.title</source>
        <translation>Unable to Connect</translation>
    </message>
    <message>
        <source>alert.iks.UTC.message</source>
        <translation>The VPN could not connect and the Kill Switch is blocking your internet traffic. Try to connect again, or resume your internet without the VPN.</translation>
    </message>
    <message>
        <source>alert.iks.app.stopped.message</source>
        <translation>Your internet is blocked: the app stopped while the Kill Switch was on, and the Kill Switch still holds your traffic. Connect again, or resume your internet without the VPN.</translation>
    </message>
    <message>
        <source>alert.iks.lift.failed.message</source>
        <translation>Your internet is still blocked: the Kill Switch&apos;s block could not be lifted after the VPN disconnected. Resume your internet to try again, or connect again.</translation>
    </message>
    <message>
        <source>alert.iks.UTC.button.one</source>
        <translation>Try Again</translation>
    </message>
    <message>
        <source>alert.iks.UTC.button.two</source>
        <translation>Resume Internet</translation>
    </message>
    <message>
        <source>ip.in.use</source>
        <translation>Dedicated IP In Use</translation>
    </message>
    <message>
        <source>dedicated.ip.kill.session.warning</source>
        <translation>Your Dedicated IP is connected on another device. Ending that session disconnects the other device.</translation>
    </message>
    <message>
        <source>kill.session</source>
        <translation>End Session</translation>
    </message>
    <message>
        <source>character.limit.exceeded.messsage</source>
        <translation>Your message is too long. Please shorten it and try again.</translation>
    </message>
    <message>
        <source>clear.preference.alert.title</source>
        <translation>Reset Preferences?</translation>
    </message>
    <message>
        <source>clear.preference.alert.message</source>
        <translation>All your VPN and app preferences return to their defaults, and your recent and favourite locations are removed.</translation>
    </message>
    <message>
        <source>clear.preference.alert.button.one</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>clear.preference.alert.button.two</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>clear.preference.alert.connected.title</source>
        <translation>Disconnect First</translation>
    </message>
    <message>
        <source>clear.preference.alert.connected.message</source>
        <translation>Please disconnect the VPN before you reset your preferences.</translation>
    </message>
    <message>
        <source>clear.preference.alert.connected.button.one</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>alert.iks.cannot.change.title</source>
        <translation>Kill Switch Cannot Change Now</translation>
    </message>
    <message>
        <source>alert.iks.cannot.change.message</source>
        <translation>The Kill Switch can only be changed while the VPN is disconnected. Disconnect (or cancel the connection being made) first, then change it.</translation>
    </message>
    <message>
        <source>alert.refer.a.friend.title</source>
        <translation>Enjoying VORLAN VPN?</translation>
    </message>
    <message>
        <source>alert.refer.a.friend.message</source>
        <translation>Invite a friend and you both get a free month.</translation>
    </message>
    <message>
        <source>alert.refer.a.friend.button.one</source>
        <translation>Invite a Friend</translation>
    </message>
    <message>
        <source>alert.refer.a.friend.button.two</source>
        <translation>Not Now</translation>
    </message>
    <message>
        <source>alert.rate.on.store.title</source>
        <translation>Rate VORLAN VPN</translation>
    </message>
    <message>
        <source>alert.rate.on.store.message</source>
        <translation>If you like the app, a rating helps others find it.</translation>
    </message>
    <message>
        <source>alert.rate.on.store.button.one</source>
        <translation>Rate 5 Stars</translation>
    </message>
    <message>
        <source>alert.rate.on.store.button.two</source>
        <translation>Remind Me Later</translation>
    </message>
    <message>
        <source>alert.rate.on.store.button.three</source>
        <translation>Don't Ask Again</translation>
    </message>
    <message>
        <source>switch.server.alert.title</source>
        <translation>Switch Server?</translation>
    </message>
    <message>
        <source>switch.server.alert.message</source>
        <translation>We can connect you to another server in the same location.</translation>
    </message>
    <message>
        <source>switch.server.alert.button.one</source>
        <translation>Switch Server</translation>
    </message>
    <message>
        <source>switch.server.alert.button.two</source>
        <translation>Stay Connected</translation>
    </message>
    <message>
        <source>coc.alert.title</source>
        <translation>Change Location?</translation>
    </message>
    <message>
        <source>coc.alert.message</source>
        <translation>You are connected to another location. Disconnect and connect to the new one?</translation>
    </message>
    <message>
        <source>coc.alert.button.one</source>
        <translation>Change Location</translation>
    </message>
    <message>
        <source>coc.alert.button.two</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>coc.same.location.alert.title</source>
        <translation>Already Connected</translation>
    </message>
    <message>
        <source>coc.same.location.alert.message</source>
        <translation>You are already connected to this location.</translation>
    </message>
    <message>
        <source>setting.change.language.alert.title</source>
        <translation>Restart to Change Language</translation>
    </message>
    <message>
        <source>setting.change.language.alert.message</source>
        <translation>VORLAN VPN restarts to show the new language.</translation>
    </message>
    <message>
        <source>setting.change.language.alert.button.one</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>setting.change.language.alert.button.two</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>alert.title.something.went.wrong</source>
        <translation>Something Went Wrong</translation>
    </message>
    <message>
        <source>user.info.failed</source>
        <translation>We could not load your account details. Please try again.</translation>
    </message>
    <message>
        <source>vpn.password.failed</source>
        <translation>We could not get your VPN credentials. Please try again.</translation>
    </message>
    <message>
        <source>import.token.failed</source>
        <translation>We could not move your session to the new sign-in. Please log in again.</translation>
    </message>
    <message>
        <source>alert.title.pardon</source>
        <translation>Pardon the Interruption</translation>
    </message>
    <message>
        <source>migrate.consent.failed</source>
        <translation>Your account now signs in with your e-mail address. Proceed to move it, or log out.</translation>
    </message>
    <message>
        <source>user.subscription.required</source>
        <translation>Subscription Required</translation>
    </message>
    <message>
        <source>no.paid.user</source>
        <translation>You need an active subscription to connect. Buy a plan on our website.</translation>
    </message>
    <message>
        <source>user.subscription.buy</source>
        <translation>Buy Now</translation>
    </message>
    <message>
        <source>user.expire.popup.title</source>
        <translation>Subscription Expired</translation>
    </message>
    <message>
        <source>user.subscription.expired.message</source>
        <translation>Your subscription has expired. Renew it to connect again.</translation>
    </message>
    <message>
        <source>renew.now</source>
        <translation>Renew Now</translation>
    </message>
    <message>
        <source>user.expire.message</source>
        <translation>Your subscription has expired. Renew it to keep your connection private.</translation>
    </message>
    <message>
        <source>expiry.message.addition</source>
        <translation> You can also switch to another VPN account.</translation>
    </message>
    <message>
        <source>user.expire.popup.button.one</source>
        <translation>Renew Now</translation>
    </message>
    <message>
        <source>user.expire.popup.button.two</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>user.expire.popup.button.three</source>
        <translation>Switch Account</translation>
    </message>
    <message>
        <source>user.disable.popup.title</source>
        <translation>Account Disabled</translation>
    </message>
    <message>
        <source>user.disable.message</source>
        <translation>This VPN account is disabled. Our support team can help you.</translation>
    </message>
    <message>
        <source>user.disable.popup.button.one</source>
        <translation>Contact Support</translation>
    </message>
    <message>
        <source>user.disable.popup.button.two</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>user.disable.popup.button.three</source>
        <translation>Switch Account</translation>
    </message>
    <message>
        <source>user.inactive.popup.title</source>
        <translation>Account Not Active</translation>
    </message>
    <message>
        <source>user.inactive.message</source>
        <translation>This VPN account is not active yet, so it cannot connect. Check your subscription on our website.</translation>
    </message>
    <message>
        <source>alert.dedicated.protocol.not.supported.title</source>
        <translation>Protocol Not Supported</translation>
    </message>
    <message>
        <source>alert.dedicated.protocol.not.supported.message %@</source>
        <translation>Your Dedicated IP does not support the %@ protocol. Connect with another protocol?</translation>
    </message>
    <message>
        <source>alert.dedicated.protocol.button.one</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>alert.dedicated.protocol.button.two</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>submit.ticket.popup.title</source>
        <translation>Ticket Submitted</translation>
    </message>
    <message>
        <source>submit.ticket.popup.message %@</source>
        <translation>Thank you. Your ticket number is %@. We will reply by e-mail.</translation>
    </message>
    <message>
        <source>alert.vpn.cancel.title</source>
        <translation>Cancel Connecting?</translation>
    </message>
    <message>
        <source>alert.vpn.cancel.message</source>
        <translation>The VPN is still connecting. Do you want to stop?</translation>
    </message>
    <message>
        <source>alert.vpn.cancel.button.one</source>
        <translation>Stop Connecting</translation>
    </message>
    <message>
        <source>alert.vpn.cancel.button.two</source>
        <translation>Keep Connecting</translation>
    </message>
    <message>
        <source>alert.title.confirmLanguageChange</source>
        <translation>Change Language?</translation>
    </message>
    <message>
        <source>alert.message.confirmLanguageChange</source>
        <translation>VORLAN VPN restarts to show the new language.</translation>
    </message>
    <message>
        <source>button.confirmAndRestart</source>
        <translation>Confirm and Restart</translation>
    </message>
    <message>
        <source>button.cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>button.ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>alert.title.restartFailed</source>
        <translation>Restart Failed</translation>
    </message>
    <message>
        <source>alert.message.restartFailed</source>
        <translation>VORLAN VPN could not restart. Please quit and open it again.</translation>
    </message>
    <message>
        <source>logout.connected.alert.title</source>
        <translation>Log Out While Connected?</translation>
    </message>
    <message>
        <source>logout.connected.alert.message</source>
        <translation>Logging out disconnects the VPN.</translation>
    </message>
    <message>
        <source>logout.connected.alert.primary.button</source>
        <translation>Log Out</translation>
    </message>
    <message>
        <source>logout.connected.alert.secondary.button</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>vpn.connected</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>vpn.connecting</source>
        <extracomment>VPN in connecting state text</extracomment>
        <translation>Connecting</translation>
    </message>
    <message>
        <source>vpn.disconnected</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>vpn.disconnecting</source>
        <extracomment>VPN in disconnecting state text</extracomment>
        <translation>Disconnecting</translation>
    </message>
    <message>
        <source>vpn.disconnect</source>
        <extracomment>Disconnect from VPN</extracomment>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>vpn.connect</source>
        <extracomment>Connect to VPN text</extracomment>
        <translation>Connect</translation>
    </message>
    <message>
        <source>login</source>
        <translation>Log In</translation>
    </message>
    <message>
        <source>signup</source>
        <translation>Create Account</translation>
    </message>
    <message>
        <source>login.contact.support</source>
        <translation>Need help? Contact support</translation>
    </message>
    <message>
        <source>login.no.browser</source>
        <translation>No web browser could be started. To sign in, open this address in a browser on this computer:</translation>
    </message>
    <message>
        <source>onboarding.title.one</source>
        <translation>Private by Default</translation>
    </message>
    <message>
        <source>onboarding.description.one</source>
        <translation>Your traffic is encrypted on every network, at home and on the go.</translation>
    </message>
    <message>
        <source>onboarding.title.two</source>
        <translation>Servers Worldwide</translation>
    </message>
    <message>
        <source>onboarding.description.two</source>
        <translation>Pick a country or city, or let us choose the fastest one for you.</translation>
    </message>
    <message>
        <source>switch.account.title</source>
        <translation>Choose a VPN Account</translation>
    </message>
    <message>
        <source>switch.account.message</source>
        <translation>Your subscription has several VPN accounts. Which one should this device use?</translation>
    </message>
    <message>
        <source>switch.account.button.switch</source>
        <translation>Switch</translation>
    </message>
    <message>
        <source>profile.title</source>
        <translation>Profile</translation>
    </message>
    <message>
        <source>profile.username</source>
        <translation>VPN Username</translation>
    </message>
    <message>
        <source>profile.email</source>
        <translation>E-mail</translation>
    </message>
    <message>
        <source>profile.subscription.type</source>
        <translation>Subscription Type</translation>
    </message>
    <message>
        <source>profile.billing.cycle</source>
        <translation>Billing Cycle</translation>
    </message>
    <message>
        <source>profile.expiry</source>
        <translation>Expiry Date</translation>
    </message>
    <message>
        <source>automatic.disable.alert.heading</source>
        <translation>Choose Protocol Manually?</translation>
    </message>
    <message>
        <source>automatic.disable.alert.message</source>
        <translation>Automatic protocol selection picks the best protocol for your network. Turn it off and choose one yourself?</translation>
    </message>
    <message>
        <source>automatic.disable.alert.button.one</source>
        <translation>Turn Off</translation>
    </message>
    <message>
        <source>automatic.disable.alert.button.two</source>
        <translation>Keep Automatic</translation>
    </message>
    <message>
        <source>fallback.warning.button.keep</source>
        <translation>Keep Fallback</translation>
    </message>
    <message>
        <source>fallback.warning.button.off</source>
        <translation>Turn Off</translation>
    </message>
    <message>
        <source>fallback.warning</source>
        <translation>Without fallback, the VPN does not try another protocol when the chosen one is blocked.</translation>
    </message>
    <message>
        <source>alert.dedicated.protocol.not.supported.message.warning %@</source>
        <translation>Your Dedicated IP cannot connect with %@. Choose another protocol in the settings.</translation>
    </message>
    <message>
        <source>vpn.already-connected</source>
        <translation>Disconnect the VPN before you switch to another VPN account.</translation>
    </message>
    <message>
        <source>Global Locations</source>
        <translation>Global Locations</translation>
    </message>
    <message>
        <source>Fetching...</source>
        <translation>Fetching...</translation>
    </message>
    <message>
        <source>title_connected</source>
        <translation>You are protected</translation>
    </message>
    <message>
        <source>title_connecting</source>
        <translation>Connecting…</translation>
    </message>
    <message>
        <source>title_disconnected</source>
        <translation>You are not protected</translation>
    </message>
    <message>
        <source>title_paused</source>
        <translation>Connection paused</translation>
    </message>
    <message>
        <source>connection.details</source>
        <translation>Connected to</translation>
    </message>
    <message>
        <source>best.server</source>
        <translation>Best location</translation>
    </message>
    <message>
        <source>quick.connect</source>
        <translation>Quick connect</translation>
    </message>
    <message>
        <source>cancel.connection</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>disconnect.connection</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>resume.now</source>
        <translation>Resume now</translation>
    </message>
    <message>
        <source>dns.not.protected.title</source>
        <translation>DNS is not protected</translation>
    </message>
    <message>
        <source>dns.not.protected.message</source>
        <translation>The VPN could not set its DNS servers on this system (for example, /etc/resolv.conf is read-only). Name lookups go to your network's DNS server outside the VPN, or fail while the Kill Switch is on. Make /etc/resolv.conf writable or use systemd-resolved, then connect again.</translation>
    </message>
    <message>
        <source>dns.not.protected.notice</source>
        <translation>VPN connected, but DNS is not protected: name lookups go outside the VPN, or fail while the Kill Switch is on.</translation>
    </message>
    <message>
        <source>settings.reset.title</source>
        <translation>Settings Were Reset</translation>
    </message>
    <message>
        <source>settings.reset.all</source>
        <translation>Your settings could not be read, so all of them were reset to their defaults.</translation>
    </message>
    <message>
        <source>settings.reset.some %@</source>
        <translation>Some of your settings could not be read and were reset to their defaults: %@.</translation>
    </message>
    <message>
        <source>settings.reset.kept %@</source>
        <translation>The unreadable settings file was kept as %@.</translation>
    </message>
    <message>
        <source>settings.reset.kill.switch.on</source>
        <translation>The Kill Switch was on and stays on.</translation>
    </message>
    <message>
        <source>settings.reset.left %@</source>
        <translation>Changes are not saved while %@ is there: it is not a settings file of this app, so it was left as it is.</translation>
    </message>
    <message>
        <source>no.internet</source>
        <translation>No internet connection</translation>
    </message>
    <message>
        <source>wiregurad.beta.information.title</source>
        <translation>Protocol not ready</translation>
    </message>
    <message>
        <source>wiregurad.beta.information.details</source>
        <translation>%@ is not set up on this computer yet. Choose another protocol in the settings, or allow it when the system asks.</translation>
    </message>
    <message>
        <source>logout.warning.message</source>
        <translation>Do you want to log out?</translation>
    </message>
    <message>
        <source>screen.notifications</source>
        <translation>Notifications</translation>
    </message>
    <message>
        <source>screen.about</source>
        <translation>About</translation>
    </message>
    <message>
        <source>profile.subscription.status.title</source>
        <translation>Subscription - %1</translation>
    </message>
    <message>
        <source>profile.subscription.expires</source>
        <translation>%1 - Expires %2</translation>
    </message>
    <message>
        <source>profile.status.active</source>
        <translation>Active</translation>
    </message>
    <message>
        <source>profile.status.expired</source>
        <translation>Expired</translation>
    </message>
    <message>
        <source>profile.status.disabled</source>
        <translation>Disabled</translation>
    </message>
    <message>
        <source>profile.status.inactive</source>
        <translation>Inactive</translation>
    </message>
    <message>
        <source>profile.status.in-active</source>
        <translation>In-Active</translation>
    </message>
    <message>
        <source>profile.status.unknown</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>profile.status.unpaid</source>
        <translation>Unpaid</translation>
    </message>
    <message>
        <source>profile.status.paid</source>
        <translation>Paid</translation>
    </message>
    <message>
        <source>profile.billing.monthly</source>
        <translation>Monthly</translation>
    </message>
    <message>
        <source>profile.billing.quarterly</source>
        <translation>Quarterly</translation>
    </message>
    <message>
        <source>profile.billing.semiannually</source>
        <translation>Semiannually</translation>
    </message>
    <message>
        <source>profile.billing.annually</source>
        <translation>Annually</translation>
    </message>
    <message>
        <source>profile.billing.yearly</source>
        <translation>Yearly</translation>
    </message>
    <message>
        <source>profile.billing.biennially</source>
        <translation>Biennially</translation>
    </message>
    <message>
        <source>profile.billing.triennially</source>
        <translation>Triennially</translation>
    </message>
    <message>
        <source>profile.client.free</source>
        <translation>Free</translation>
    </message>
    <message>
        <source>profile.client.paid</source>
        <translation>Paid</translation>
    </message>
    <message>
        <source>profile.client.unpaid</source>
        <translation>Unpaid</translation>
    </message>
    <message>
        <source>profile.client.trial</source>
        <translation>Trial</translation>
    </message>
    <message>
        <source>vpn.disconnect.on.logout</source>
        <translation>Disconnect the VPN first, then try again.</translation>
    </message>
    <message>
        <source>download.interrupted</source>
        <translation>The update download was interrupted because the network connection was lost.</translation>
    </message>
    <message>
        <source>update.download.failed</source>
        <translation>The update could not be downloaded: %1</translation>
    </message>
    <message>
        <source>update.time.remaining</source>
        <translation>%1 remaining</translation>
    </message>
    <message>
        <source>time.minute.one</source>
        <translation>%1 minute</translation>
    </message>
    <message>
        <source>time.minute.few</source>
        <translation>%1 minutes</translation>
    </message>
    <message>
        <source>time.minute.many</source>
        <translation>%1 minutes</translation>
    </message>
    <message>
        <source>time.second.one</source>
        <translation>%1 second</translation>
    </message>
    <message>
        <source>time.second.few</source>
        <translation>%1 seconds</translation>
    </message>
    <message>
        <source>time.second.many</source>
        <translation>%1 seconds</translation>
    </message>
    <message>
        <source>segmented_title_1</source>
        <translation>VPN settings</translation>
    </message>
    <message>
        <source>segmented_title_2</source>
        <translation>App settings</translation>
    </message>
    <message>
        <source>sort.popularity</source>
        <translation>Popularity</translation>
    </message>
    <message>
        <source>sort.alphabetically</source>
        <translation>Alphabetical</translation>
    </message>
    <message>
        <source>locations.cities.count</source>
        <translation>%@ Cities</translation>
    </message>
    <message>
        <source>dedicated.ip.status.failed.title</source>
        <translation>Could not check your dedicated IP</translation>
    </message>
    <message>
        <source>dedicated.ip.status.failed.message</source>
        <translation>We could not find out whether your dedicated IP is in use elsewhere, so nothing was connected. Check your internet connection and try again.</translation>
    </message>
    <message>
        <source>dedicated.ip.kill.failed.title</source>
        <translation>Could not end the other session</translation>
    </message>
    <message>
        <source>dedicated.ip.kill.failed.message</source>
        <translation>Your dedicated IP is still in use elsewhere, so nothing was connected. Try again in a moment.</translation>
    </message>
    <message>
        <source>locations.sort.title</source>
        <translation>Sort by</translation>
    </message>
    <message>
        <source>locations.sort.popularity</source>
        <translation>Popularity</translation>
    </message>
    <message>
        <source>locations.sort.alphabetically</source>
        <translation>Alphabetically</translation>
    </message>
    <message>
        <source>locations.sort.ping</source>
        <translation>Ping</translation>
    </message>
    <message>
        <source>locations.last.pinged %@</source>
        <translation>Last pinged: %@</translation>
    </message>
    <message>
        <source>locations.refresh.ping</source>
        <translation>Refresh ping</translation>
    </message>
    <message>
        <source>locations.refreshing.ping</source>
        <translation>Pinging…</translation>
    </message>
    <message>
        <source>locations.connected</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>locations.show.cities</source>
        <translation>Show cities</translation>
    </message>
    <message>
        <source>locations.favorite.add</source>
        <translation>Add to favourites</translation>
    </message>
    <message>
        <source>locations.favorite.remove</source>
        <translation>Remove from favourites</translation>
    </message>
    <message>
        <source>utc.redialing</source>
        <translation>Trying another server…</translation>
    </message>
    <message>
        <source>utc.retry.scheduled</source>
        <translation>We will try again automatically.</translation>
    </message>
    <message>
        <source>main.feedback</source>
        <translation>Send feedback</translation>
    </message>
    <message>
        <source>Favorite Locations</source>
        <translation>Favourite Locations</translation>
    </message>
    <message>
        <source>Recent Locations</source>
        <translation>Recent Locations</translation>
    </message>
    <message>
        <source>This Location is not available</source>
        <translation>This Location is not available</translation>
    </message>
    <message>
        <source>search</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>filter.by</source>
        <translation>Filter by</translation>
    </message>
    <message>
        <source>okay</source>
        <translation>Okay</translation>
    </message>
    <message>
        <source>empty.locations</source>
        <translation>No locations yet</translation>
    </message>
    <message>
        <source>locations.tab.all</source>
        <translation>All</translation>
    </message>
    <message>
        <source>locations.tab.favorites</source>
        <translation>Favourites</translation>
    </message>
    <message>
        <source>locations.tab.recent</source>
        <translation>Recent</translation>
    </message>
    <message>
        <source>locations.filter</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>locations.filter.p2p</source>
        <translation>P2P locations only</translation>
    </message>
    <message>
        <source>locations.back</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>locations.connect.country</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>Locations</source>
        <translation>Locations</translation>
    </message>
    <message>
        <source>Favorite</source>
        <translation>Favourite</translation>
    </message>
    <message>
        <source>Recently Used</source>
        <translation>Recently Used</translation>
    </message>
    <message>
        <source>alert.protocol.change.reconnect.title</source>
        <translation>Reconnect with the new protocol?</translation>
    </message>
    <message>
        <source>alert.protocol.change.reconnect.message</source>
        <translation>You are connected. To use the new protocol the VPN reconnects to the same location.</translation>
    </message>
    <message>
        <source>alert.protocol.change.reconnect.not.supported.message</source>
        <translation>Your current location does not offer this protocol. The VPN reconnects and picks a server that does.</translation>
    </message>
    <message>
        <source>alert.protocol.change.reconnect.button.one</source>
        <translation>Reconnect</translation>
    </message>
    <message>
        <source>alert.protocol.change.reconnect.button.two</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>alert.title.error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>protocol.system.extension.not.installed.message</source>
        <translation>%1 needs the VPN tunnel and the kill-switch helper, which are not set up on this computer.</translation>
    </message>
    <message>
        <source>protocol.system.extension.not.installed.button.title</source>
        <translation>Install</translation>
    </message>
    <message>
        <source>protocol.system.extension.reboot.required.message</source>
        <translation>Restart your computer to finish setting up the VPN.</translation>
    </message>
    <message>
        <source>protocol.system.extension.reboot.required.button.title</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>protocol.system.extension.user.approval.message</source>
        <translation>The VPN tunnel may not configure the network by itself yet, so every connection asks for your password.</translation>
    </message>
    <message>
        <source>protocol.system.extension.user.approval.button.title</source>
        <translation>Allow</translation>
    </message>
    <message>
        <source>protocol.system.extension.error.message</source>
        <translation>The kill-switch helper does not accept this app (error %1). Repair the installation or ask our support.</translation>
    </message>
    <message>
        <source>protocol.system.extension.error.button.title</source>
        <translation>Live chat</translation>
    </message>
    <message>
        <source>system.extension.install.title</source>
        <translation>Allow the VPN to set up your network</translation>
    </message>
    <message>
        <source>system.extension.install.details</source>
        <translation>Click Allow and enter an administrator's password once. The VPN tunnel then sets up its network without asking again.</translation>
    </message>
    <message>
        <source>system.extension.install.primary.button.title</source>
        <translation>Allow</translation>
    </message>
    <message>
        <source>protocols.title</source>
        <translation>Protocols</translation>
    </message>
    <message>
        <source>protocols.back</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>protocols.automatic.title</source>
        <translation>Automatic</translation>
    </message>
    <message>
        <source>protocols.automatic.detail</source>
        <translation>The app picks the protocol that works best on your network.</translation>
    </message>
    <message>
        <source>protocols.manual.title</source>
        <translation>Manual</translation>
    </message>
    <message>
        <source>protocols.manual.detail</source>
        <translation>Choose the protocol yourself.</translation>
    </message>
    <message>
        <source>protocols.selected.title</source>
        <translation>Protocol</translation>
    </message>
    <message>
        <source>protocols.fallback.title</source>
        <translation>Connect with another protocol when this one fails</translation>
    </message>
    <message>
        <source>protocols.fallback.on</source>
        <translation>On</translation>
    </message>
    <message>
        <source>protocols.fallback.off</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>preferences.pane.general</source>
        <translation>General</translation>
    </message>
    <message>
        <source>preferences.pane.protocols</source>
        <translation>Protocols</translation>
    </message>
    <message>
        <source>preferences.pane.advanced</source>
        <translation>Advanced</translation>
    </message>
    <message>
        <source>preferences.pane.languages</source>
        <translation>Languages</translation>
    </message>
    <message>
        <source>preferences.pane.about</source>
        <translation>About</translation>
    </message>
    <message>
        <source>preferences.pane.coming</source>
        <translation>These settings arrive with a later update of the app.</translation>
    </message>
    <message>
        <source>preferences.vpn.summary</source>
        <translation>How the VPN connects: protocol, fallback and auto-connect.</translation>
    </message>
    <message>
        <source>preferences.vpn.protocols.link</source>
        <translation>Protocol settings</translation>
    </message>
    <message>
        <source>preferences.app.summary</source>
        <translation>How the app looks and starts: language, appearance and start-up.</translation>
    </message>
    <message>
        <source>preferences.app.languages.link</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>settings.location.title</source>
        <translation>Auto-connect location</translation>
    </message>
    <message>
        <source>settings.location.back</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>settings.location.close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>settings.location.cities</source>
        <translation>Cities</translation>
    </message>
    <message>
        <source>pause.option.5</source>
        <translation>Pause for 5 minutes</translation>
    </message>
    <message>
        <source>pause.option.15</source>
        <translation>Pause for 15 minutes</translation>
    </message>
    <message>
        <source>pause.option.30</source>
        <translation>Pause for 30 minutes</translation>
    </message>
    <message>
        <source>pause.option.60</source>
        <translation>Pause for 1 hour</translation>
    </message>
    <message>
        <source>paused.until</source>
        <translation>Resumes at %@</translation>
    </message>
    <message>
        <source>pause.error.title</source>
        <translation>Pause or resume failed</translation>
    </message>
    <message>
        <source>alert.iks.UTC.counter.message %@</source>
        <translation>Trying again in %@ s…</translation>
    </message>
    <message>
        <source>connection.feedback.text.rating</source>
        <translation>How would you rate this connection?</translation>
    </message>
    <message>
        <source>connection.feedback.text.desired.outcome</source>
        <translation>Did this connection do what you needed?</translation>
    </message>
    <message>
        <source>connection.rating.greetings.message</source>
        <translation>Thank you for your feedback!</translation>
    </message>
    <message>
        <source>connection.details.traffic</source>
        <translation>Traffic</translation>
    </message>
    <message>
        <source>connection.details.port.forwarding</source>
        <translation>Port forwarding</translation>
    </message>
    <message>
        <source>connection.details.port.forwarding.loading</source>
        <translation>Loading…</translation>
    </message>
    <message>
        <source>connection.details.port.forwarding.all.opened</source>
        <translation>All ports are open</translation>
    </message>
    <message>
        <source>connection.details.port.forwarding.all.blocked</source>
        <translation>All ports are blocked</translation>
    </message>
    <message>
        <source>connection.details.port.forwarding.failed.to.load</source>
        <translation>Couldn&apos;t load the port-forwarding status</translation>
    </message>
    <message>
        <source>connection.details.port.forwarding.disabled</source>
        <translation>Port forwarding is turned off for your account</translation>
    </message>
    <message>
        <source>connection.details.port.forwarding.expired</source>
        <translation>Your port-forwarding add-on has expired</translation>
    </message>
    <message>
        <source>connection.details.port.forwarding.retry</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>connection.details.buy.dedicated.ip</source>
        <translation>Get Dedicated IP</translation>
    </message>
    <message>
        <source>connection.details.buy.port.forwarding</source>
        <translation>Get Port Forwarding</translation>
    </message>
    <message>
        <source>connection.details.preferences</source>
        <translation>Connection settings ›</translation>
    </message>
    <message>
        <source>connected.location.loading</source>
        <translation>Finding your location…</translation>
    </message>
    <message>
        <source>connected.location.favorite.add</source>
        <translation>Add to favourites</translation>
    </message>
    <message>
        <source>connected.location.favorite.remove</source>
        <translation>Remove from favourites</translation>
    </message>
    <message>
        <source>refer.a.friend.back</source>
        <translation>‹ Back</translation>
    </message>
    <message>
        <source>refer.a.friend.title</source>
        <translation>Refer a friend</translation>
    </message>
    <message>
        <source>refer.a.friend.subtitle</source>
        <translation>Share your personal link. Friends who sign up through it are counted as your invitations.</translation>
    </message>
    <message>
        <source>refer.a.friend.invite.email</source>
        <translation>Invite by e-mail</translation>
    </message>
    <message>
        <source>refer.a.friend.copy.link</source>
        <translation>Copy link</translation>
    </message>
    <message>
        <source>refer.a.friend.share</source>
        <translation>Share</translation>
    </message>
    <message>
        <source>refer.a.friend.learn.more</source>
        <translation>Learn more from here</translation>
    </message>
    <message>
        <source>refer.a.friend.error</source>
        <translation>The referral link could not be loaded.</translation>
    </message>
    <message>
        <source>refer.a.friend.loading</source>
        <translation>Loading your link…</translation>
    </message>
    <message>
        <source>refer.a.friend.invites.available %@</source>
        <translation>Invitations left: %@</translation>
    </message>
    <message>
        <source>refer.a.friend.no.mail</source>
        <translation>No e-mail program could be opened. Copy the link instead.</translation>
    </message>
    <message>
        <source>refer.a.friend.link.copied</source>
        <translation>Link Copied</translation>
    </message>
    <message>
        <source>refer.a.friend.sharing.message %@</source>
        <translation>Protect your privacy with VORLAN VPN: %@</translation>
    </message>
    <message>
        <source>dashboard.refer.a.friend.message</source>
        <translation>Love VORLAN VPN? Invite your friends.</translation>
    </message>
    <message>
        <source>dashboard.refer.a.friend.button.text</source>
        <translation>Refer a friend</translation>
    </message>
    <message>
        <source>setup.devices.title</source>
        <translation>Set up other devices</translation>
    </message>
    <message>
        <source>setup.devices.subtitle</source>
        <translation>Protect your other devices too: get the app for each of them.</translation>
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
        <translation>The list of apps could not be loaded: %@</translation>
    </message>
    <message>
        <source>setup.devices.loading</source>
        <translation>Loading…</translation>
    </message>
    <message>
        <source>vpnsettings.autoconnect.title</source>
        <translation>Auto-connect on launch</translation>
    </message>
    <message>
        <source>vpnsettings.autoconnect.detail</source>
        <translation>Connect as soon as the app starts.</translation>
    </message>
    <message>
        <source>vpnsettings.autoconnect.option</source>
        <translation>Connect to</translation>
    </message>
    <message>
        <source>vpnsettings.autoconnect.change</source>
        <translation>Change location</translation>
    </message>
    <message>
        <source>vpnsettings.protocol.title</source>
        <translation>Connection protocol</translation>
    </message>
    <message>
        <source>vpnsettings.protocol.detail</source>
        <translation>How the app reaches the VPN server.</translation>
    </message>
    <message>
        <source>vpnsettings.protocol.link</source>
        <translation>Protocol settings</translation>
    </message>
    <message>
        <source>vpnsettings.trackerblocker.title</source>
        <translation>Tracker blocker</translation>
    </message>
    <message>
        <source>vpnsettings.trackerblocker.detail</source>
        <translation>Not available in this version.</translation>
    </message>
    <message>
        <source>vpnsettings.killswitch.title</source>
        <translation>Kill Switch</translation>
    </message>
    <message>
        <source>vpnsettings.killswitch.detail</source>
        <translation>Blocks the internet while the VPN is not connected or is paused. While it is connected, your local network is blocked too: only the VPN passes.</translation>
    </message>
    <message>
        <source>vpnsettings.toggle.on</source>
        <translation>On</translation>
    </message>
    <message>
        <source>vpnsettings.toggle.off</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>protocol.install.failed.title</source>
        <translation>The VPN could not be set up</translation>
    </message>
    <message>
        <source>protocol.install.step.failed</source>
        <translation>“%1” failed (status %2).</translation>
    </message>
    <message>
        <source>protocol.install.step.not.started</source>
        <translation>%1 could not be started; it is needed to ask for the administrator's password.</translation>
    </message>
    <message>
        <source>protocol.install.tunnel.missing</source>
        <translation>The VPN tunnel program is missing: %1. Reinstall the app.</translation>
    </message>
    <message>
        <source>protocol.install.helper.missing</source>
        <translation>The kill-switch helper is not installed and could not be started.</translation>
    </message>
    <message>
        <source>protocol.install.not.signed</source>
        <translation>The kill-switch helper does not accept this app: its signature is missing or does not match. Reinstall the app.</translation>
    </message>
    <message>
        <source>protocol.install.no.capability</source>
        <translation>The VPN tunnel program %1 may not configure the network (it lacks the cap_net_admin capability).</translation>
    </message>
    <message>
        <source>protocol.ikev2.strongswan.missing.message</source>
        <translation>IKEv2 and IPSec run on strongSwan, which is not installed on this computer with all it needs. Install the packages strongswan-charon, strongswan-swanctl, libcharon-extra-plugins, libcharon-extauth-plugins and libstrongswan-standard-plugins.</translation>
    </message>
    <message>
        <source>protocol.ikev2.strongswan.missing.title</source>
        <translation>strongSwan is still missing</translation>
    </message>
    <message>
        <source>protocol.ikev2.strongswan.check.button.title</source>
        <translation>Check again</translation>
    </message>
    <message>
        <source>settings.killswitch.not.on.alert.message</source>
        <translation>The Kill Switch could not be turned on: %1</translation>
    </message>
    <message>
        <source>settings.killswitch.not.off.alert.message</source>
        <translation>The Kill Switch could not be turned off: its block on your internet could not be lifted, so it stays on. Please try again.</translation>
    </message>
    <message>
        <source>advanced.ping.title</source>
        <translation>Show latency</translation>
    </message>
    <message>
        <source>advanced.ping.detail</source>
        <translation>Show each location's ping in the location lists.</translation>
    </message>
    <message>
        <source>advanced.killswitch.title</source>
        <translation>Kill Switch</translation>
    </message>
    <message>
        <source>advanced.killswitch.detail</source>
        <translation>Blocks the internet while the VPN is not connected or is paused. While it is connected, your local network is blocked too: only the VPN passes.</translation>
    </message>
    <message>
        <source>advanced.personalise.title</source>
        <translation>Personalised servers</translation>
    </message>
    <message>
        <source>advanced.personalise.detail</source>
        <translation>Choose servers using your connection ratings.</translation>
    </message>
    <message>
        <source>advanced.clear.title</source>
        <translation>Clear preferences</translation>
    </message>
    <message>
        <source>advanced.clear.detail</source>
        <translation>Reset this account's settings to their defaults.</translation>
    </message>
    <message>
        <source>advanced.clear.button</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>helpertool.not.installed</source>
        <translation>Helper tool not installed: the Kill Switch stays off.</translation>
    </message>
    <message>
        <source>helpertool.not.ready</source>
        <translation>Helper tool could not be started: the Kill Switch stays off.</translation>
    </message>
    <message>
        <source>update.screen.title</source>
        <translation>A new version of VORLAN VPN is available</translation>
    </message>
    <message>
        <source>update.screen.title.forced</source>
        <translation>This update of VORLAN VPN is required</translation>
    </message>
    <message>
        <source>update.screen.version</source>
        <translation>Version %1 is ready to install. You have version %2.</translation>
    </message>
    <message>
        <source>update.screen.forced.message</source>
        <translation>Install it to keep using VORLAN VPN. Until then some features may not work.</translation>
    </message>
    <message>
        <source>update.screen.release.notes</source>
        <translation>Read the release notes</translation>
    </message>
    <message>
        <source>update.screen.install</source>
        <translation>Install now</translation>
    </message>
    <message>
        <source>update.screen.remind</source>
        <translation>Remind me later</translation>
    </message>
    <message>
        <source>update.screen.quit</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>update.screen.cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>update.screen.downloading</source>
        <translation>Downloading the update…</translation>
    </message>
    <message>
        <source>update.screen.calculating</source>
        <translation>Calculating…</translation>
    </message>
    <message>
        <source>update.screen.verifying</source>
        <translation>Checking and installing the update…</translation>
    </message>
    <message>
        <source>about.title</source>
        <translation>About VORLAN VPN</translation>
    </message>
    <message>
        <source>about.version</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>about.detail</source>
        <translation>VORLAN VPN keeps your connection private and secure on every network you join.</translation>
    </message>
    <message>
        <source>about.read.more</source>
        <translation>Read more</translation>
    </message>
    <message>
        <source>about.check.update</source>
        <translation>Check for update</translation>
    </message>
    <message>
        <source>about.back</source>
        <translation>Back to the dashboard</translation>
    </message>
    <message>
        <source>troubleshoot.account.expired.title</source>
        <translation>Your subscription has expired</translation>
    </message>
    <message>
        <source>troubleshoot.account.expired.message</source>
        <translation>Renew your plan to connect again.</translation>
    </message>
    <message>
        <source>troubleshoot.account.expired.button.primary</source>
        <translation>Renew now</translation>
    </message>
    <message>
        <source>troubleshoot.account.disabled.title</source>
        <translation>Your account is disabled</translation>
    </message>
    <message>
        <source>troubleshoot.account.disabled.message</source>
        <translation>Contact our support team to find out why and to turn it back on.</translation>
    </message>
    <message>
        <source>troubleshoot.account.disabled.button.primary</source>
        <translation>Contact support</translation>
    </message>
    <message>
        <source>troubleshoot.account.invalid.title</source>
        <translation>We could not verify your account</translation>
    </message>
    <message>
        <source>troubleshoot.account.invalid.message</source>
        <translation>Your VPN sign-in is no longer valid. Log out and sign in again.</translation>
    </message>
    <message>
        <source>troubleshoot.account.invalid.button.primary</source>
        <translation>Log out</translation>
    </message>
    <message>
        <source>troubleshoot.contact.support.title</source>
        <translation>Your dedicated IP could not connect</translation>
    </message>
    <message>
        <source>troubleshoot.contact.support.message</source>
        <translation>Your account is active. Our support team can check your dedicated IP server.</translation>
    </message>
    <message>
        <source>troubleshoot.contact.support.button.primary</source>
        <translation>Contact live chat</translation>
    </message>
    <message>
        <source>troubleshoot.account.active.title</source>
        <translation>Your account is active</translation>
    </message>
    <message>
        <source>troubleshoot.account.active.message</source>
        <translation>The problem is not your account. Try another location, or talk to us on live chat.</translation>
    </message>
    <message>
        <source>troubleshoot.account.active.button.primary</source>
        <translation>Contact live chat</translation>
    </message>
    <message>
        <source>troubleshoot.account.active.button.tertiary</source>
        <translation>Read the help article</translation>
    </message>
    <message>
        <source>troubleshoot.switch.automatic.protocol.title</source>
        <translation>Try the automatic protocol</translation>
    </message>
    <message>
        <source>troubleshoot.switch.automatic.protocol.message</source>
        <translation>Your account is active, but the protocol you chose may be blocked on this network. Let the app choose the protocol for you.</translation>
    </message>
    <message>
        <source>troubleshoot.switch.automatic.protocol.button.primary</source>
        <translation>Change protocol</translation>
    </message>
    <message>
        <source>troubleshoot.account.unchecked.message</source>
        <translation>We could not check your account (no connection or a server error), so these steps assume it is active.</translation>
    </message>
    <message>
        <source>troubleshoot.checking</source>
        <translation>Checking your account…</translation>
    </message>
    <message>
        <source>troubleshoot.button.cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>submit.ticket</source>
        <translation>Support Ticket</translation>
    </message>
    <message>
        <source>submit.ticket.button.title</source>
        <translation>Submit</translation>
    </message>
    <message>
        <source>sumbit.ticket.title.one</source>
        <translation>Facing issues while using VORLAN VPN? Explain your issues below and we'll get back to you with a solution.</translation>
    </message>
    <message>
        <source>sumbit.ticket.title.two</source>
        <translation>Tell us about the issue</translation>
    </message>
    <message>
        <source>submit.ticket.placeholder</source>
        <translation>Describe the issue</translation>
    </message>
    <message>
        <source>report.bug.title</source>
        <translation>Report A Bug</translation>
    </message>
    <message>
        <source>report.bug.button.title</source>
        <translation>Report</translation>
    </message>
    <message>
        <source>report.bug.title.one</source>
        <translation>Encountered a bug while using VORLAN VPN? Please provide detailed information about the bug you encountered so we can investigate and resolve it.</translation>
    </message>
    <message>
        <source>report.bug.title.two</source>
        <translation>Describe the bug:</translation>
    </message>
    <message>
        <source>report.bug.placeholder</source>
        <translation>Please include steps to reproduce the bug, the expected behavior, and the actual behavior
you observed.</translation>
    </message>
    <message>
        <source>support.ticket.palceholder</source>
        <translation>Write your message to our support team</translation>
    </message>
    <message>
        <source>support.ticket.pane.title</source>
        <translation>Send us a message</translation>
    </message>
    <message>
        <source>support.ticket.empty.message</source>
        <translation>Message can not be empty.</translation>
    </message>
    <message>
        <source>support.member.area</source>
        <translation>Member area</translation>
    </message>
    <message>
        <source>api.unknown.error.message</source>
        <translation>Something went wrong. Please try again.</translation>
    </message>
    <message>
        <source>support.back</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>support.tab.faq</source>
        <translation>FAQ</translation>
    </message>
    <message>
        <source>support.tab.ticket</source>
        <translation>Ticket</translation>
    </message>
    <message>
        <source>support.tab.chat</source>
        <translation>Live chat</translation>
    </message>
    <message>
        <source>support.livechat.message</source>
        <translation>Talk to our support team in your browser. We are there around the clock.</translation>
    </message>
    <message>
        <source>support.livechat.button</source>
        <translation>Chat now</translation>
    </message>
    <message>
        <source>help.heading</source>
        <translation>How can we help?</translation>
    </message>
    <message>
        <source>help.support.ticket.title</source>
        <translation>Submit a ticket</translation>
    </message>
    <message>
        <source>help.support.ticket.subtitle</source>
        <translation>We answer by e-mail</translation>
    </message>
    <message>
        <source>help.report.bug.title</source>
        <translation>Report a bug</translation>
    </message>
    <message>
        <source>help.report.bug.subtitle</source>
        <translation>Tell us what went wrong</translation>
    </message>
    <message>
        <source>help.faq.title</source>
        <translation>FAQ</translation>
    </message>
    <message>
        <source>help.faq.subtitle</source>
        <translation>Answers to common questions</translation>
    </message>
    <message>
        <source>help.support.center.title</source>
        <translation>Support centre</translation>
    </message>
    <message>
        <source>help.support.center.subtitle</source>
        <translation>Guides and articles</translation>
    </message>
    <message>
        <source>help.live.chat.title</source>
        <translation>Live chat</translation>
    </message>
    <message>
        <source>help.live.chat.subtitle</source>
        <translation>Talk to us now</translation>
    </message>
    <message>
        <source>web.sheet.cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>general.title</source>
        <translation>General</translation>
    </message>
    <message>
        <source>general.launch.at.login</source>
        <translation>Launch at login</translation>
    </message>
    <message>
        <source>general.autoconnect.launch</source>
        <translation>Connect when the app starts</translation>
    </message>
    <message>
        <source>general.autoconnect.option</source>
        <translation>Connect to</translation>
    </message>
    <message>
        <source>general.autoconnect.location</source>
        <translation>Location</translation>
    </message>
    <message>
        <source>general.autoconnect.change</source>
        <translation>Change</translation>
    </message>
    <message>
        <source>general.auto.update</source>
        <translation>Check for updates automatically</translation>
    </message>
    <message>
        <source>general.hide.dock.icon</source>
        <translation>Hide from the task bar</translation>
    </message>
    <message>
        <source>general.show.notifications</source>
        <translation>VPN notifications</translation>
    </message>
    <message>
        <source>general.prevent.sleep</source>
        <translation>Keep the computer awake</translation>
    </message>
    <message>
        <source>general.autoconnect.wake</source>
        <translation>Connect after waking from sleep</translation>
    </message>
    <message>
        <source>general.autoreconnect.drop</source>
        <translation>Reconnect when the connection drops</translation>
    </message>
    <message>
        <source>general.appearance</source>
        <translation>Appearance</translation>
    </message>
    <message>
        <source>general.language</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>general.language.change</source>
        <translation>Change</translation>
    </message>
    <message>
        <source>general.clear.preferences</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>general.clear.preferences.title</source>
        <translation>Clear preferences</translation>
    </message>
    <message>
        <source>settings.preference-not-changed.alert.message</source>
        <translation>The setting could not be changed. Please try again.</translation>
    </message>
    <message>
        <source>settings.switch.on</source>
        <translation>On</translation>
    </message>
    <message>
        <source>settings.switch.off</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>app.settings.appearance</source>
        <translation>Appearance</translation>
    </message>
    <message>
        <source>app.settings.theme</source>
        <translation>Theme</translation>
    </message>
    <message>
        <source>app.settings.language.open</source>
        <translation>Choose</translation>
    </message>
    <message>
        <source>app.settings.version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>app.settings.version.check</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>app.settings.version.cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>languages.title</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>languages.restart.note</source>
        <translation>The app restarts to show the new language.</translation>
    </message>
    <message>
        <source>languages.sheet.title</source>
        <translation>Choose the app's language</translation>
    </message>
    <message>
        <source>languages.sheet.cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>languages.sheet.change</source>
        <translation>Change</translation>
    </message>
    <message>
        <source>kyrel.connected-notification.message</source>
        <translation>VPN connected. Your traffic is protected.</translation>
    </message>
    <message>
        <source>kyrel.disconnected-notification.message</source>
        <translation>VPN disconnected.</translation>
    </message>
    <message>
        <source>kyrel.dropped-notification.message</source>
        <translation>The VPN connection dropped. Your traffic is no longer protected.</translation>
    </message>
    <message>
        <source>troubleshoot.unavailable</source>
        <translation>Troubleshooting is not available right now.</translation>
    </message>
    <message>
        <source>left.panel.dedicatedIp.section.title</source>
        <translation>Dedicated IP</translation>
    </message>
    <message>
        <source>left.panel.recommended.server.section.title</source>
        <translation>Fastest location</translation>
    </message>
    <message>
        <source>left.panel.recent.section.title</source>
        <translation>Recently connected</translation>
    </message>
    <message>
        <source>left.panel.favorite.section.title</source>
        <translation>Favourites</translation>
    </message>
    <message>
        <source>empty.recents</source>
        <translation>Locations you connect to will appear here.</translation>
    </message>
    <message>
        <source>empty.favorites</source>
        <translation>Star a location to keep it here.</translation>
    </message>
    <message>
        <source>addon.dialog.get</source>
        <translation>Get it</translation>
    </message>
    <message>
        <source>addon.dialog.cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>notifications.today</source>
        <translation>Today</translation>
    </message>
    <message>
        <source>notifications.yesterday</source>
        <translation>Yesterday</translation>
    </message>
    <message>
        <source>notifications.empty</source>
        <translation>No notifications yet.</translation>
    </message>
    <message>
        <source>connection.rating.window.title</source>
        <translation>Rate this connection</translation>
    </message>
    <message>
        <source>connection.rating.title</source>
        <translation>What went wrong?</translation>
    </message>
    <message>
        <source>connection.rating.subtitle</source>
        <translation>Tell us about this connection so we can make it better.</translation>
    </message>
    <message>
        <source>connection.rating.comment.placeholder</source>
        <translation>Add a comment</translation>
    </message>
    <message>
        <source>connection.rating.submit</source>
        <translation>Submit</translation>
    </message>
    <message>
        <source>connection.rating.cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>connection.rating.sending</source>
        <translation>Sending…</translation>
    </message>
    <message>
        <source>connection.rating.error.no.option.selected</source>
        <translation>Please choose a reason.</translation>
    </message>
    <message>
        <source>connection.rating.error.no.comment</source>
        <translation>Please tell us a little more in the comment box.</translation>
    </message>
    <message>
        <source>connection.rating.error.not.sent</source>
        <translation>Your rating could not be sent. Check your connection and try again.</translation>
    </message>
    <message>
        <source>dislike.reason.slow_speed.title</source>
        <translation>Slow speed</translation>
    </message>
    <message>
        <source>dislike.reason.slow_speed.placeholder</source>
        <translation>Which sites or apps were slow? (optional)</translation>
    </message>
    <message>
        <source>dislike.reason.site_unreachable.title</source>
        <translation>Could not reach a website or app</translation>
    </message>
    <message>
        <source>dislike.reason.site_unreachable.placeholder</source>
        <translation>Which website or app could you not reach?</translation>
    </message>
    <message>
        <source>dislike.reason.connection_dropped.title</source>
        <translation>The connection dropped</translation>
    </message>
    <message>
        <source>dislike.reason.connection_dropped.placeholder</source>
        <translation>When did it drop, and what were you doing? (optional)</translation>
    </message>
    <message>
        <source>dislike.reason.wrong_location.title</source>
        <translation>Wrong location shown</translation>
    </message>
    <message>
        <source>dislike.reason.wrong_location.placeholder</source>
        <translation>Which website showed the wrong location? (optional)</translation>
    </message>
    <message>
        <source>dislike.reason.other.title</source>
        <translation>Something else</translation>
    </message>
    <message>
        <source>dislike.reason.other.placeholder</source>
        <translation>Tell us what went wrong</translation>
    </message>
    <message>
        <source>connection.feedback.thumbs.up</source>
        <translation>Good connection</translation>
    </message>
    <message>
        <source>connection.feedback.thumbs.down</source>
        <translation>Poor connection</translation>
    </message>
    <message>
        <source>support.web.unavailable</source>
        <translation>The help pages cannot be shown here. Open them in your browser.</translation>
    </message>
</context>
</TS>
