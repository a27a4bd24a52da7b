// Local OpenID Connect provider for the sign-in tests (loopback, plain HTTP).
// Usage: node server.mjs [--redirect dalvex://host/callback] [--ttl seconds]
// Prints "LISTENING <port>" once it accepts connections. Exits when stdin
// closes, so a test that dies never leaves it running.
import http from 'node:http';
import crypto from 'node:crypto';
import Provider from 'oidc-provider';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const redirectUri = option('--redirect', 'dalvex://signin.vorlan.test/callback');
const lifetime = Number(option('--ttl', '120'));

// The one test account.
const account = { login: 'alice@example.com', password: 'correct horse' };

const server = http.createServer();
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const { port } = server.address();
const issuer = `http://127.0.0.1:${port}`;

const provider = new Provider(issuer, {
  clients: [{
    client_id: 'apps',
    application_type: 'native',
    token_endpoint_auth_method: 'none',
    grant_types: ['authorization_code', 'refresh_token'],
    response_types: ['code'],
    redirect_uris: [redirectUri],
  }],
  pkce: { methods: ['S256'], required: () => true },
  routes: {
    authorization: '/realms/VORLAN/protocol/openid-connect/auth',
    token: '/auth/token',
  },
  cookies: { keys: [crypto.randomBytes(32).toString('hex')] },
  features: { devInteractions: { enabled: false } },
  interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` },
  findAccount: async (ctx, id) => (id === account.login
    ? { accountId: id, claims: async () => ({ sub: id, email: id }) }
    : undefined),
  issueRefreshToken: async () => true,
  ttl: { AccessToken: lifetime, AuthorizationCode: 60, RefreshToken: 3600, Interaction: 300, Session: 300, Grant: 3600 },
});

// The client's redirect scheme is the fixed "dalvex", not a reverse domain name;
// accept it for this one client instead of the provider's naming advice.
const { invalidate } = provider.Client.Schema.prototype;
provider.Client.Schema.prototype.invalidate = function relaxed(message, code) {
  if (/reverse domain name based scheme/.test(message)) return;
  invalidate.call(this, message, code);
};

const html = (res, status, body) => {
  res.writeHead(status, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
  res.end(`<!DOCTYPE html><html><body>${body}</body></html>`);
};
const readForm = (req) => new Promise((resolve) => {
  let data = '';
  req.on('data', (chunk) => { data += chunk; if (data.length > 16384) req.destroy(); });
  req.on('end', () => resolve(new URLSearchParams(data)));
});

// Our own login and consent pages: a login checks the account's password.
async function interaction(req, res, uid) {
  const details = await provider.interactionDetails(req, res);
  if (details.uid !== uid) return html(res, 400, 'wrong interaction');
  const { prompt, params, session } = details;
  const action = `/interaction/${uid}`;
  if (req.method === 'GET') {
    if (prompt.name === 'login') {
      return html(res, 200, `<form method="post" action="${action}">`
        + '<input type="hidden" name="prompt" value="login"/>'
        + '<input type="text" name="login"/><input type="password" name="password"/>'
        + '<button type="submit">Sign in</button></form>');
    }
    return html(res, 200, `<form method="post" action="${action}">`
      + '<input type="hidden" name="prompt" value="consent"/><button type="submit">Allow</button></form>');
  }
  const form = await readForm(req);
  if (form.get('prompt') === 'login' && prompt.name === 'login') {
    if (form.get('login') !== account.login || form.get('password') !== account.password) {
      return html(res, 401, '<p>Wrong login or password</p>');
    }
    return provider.interactionFinished(req, res, { login: { accountId: account.login } },
      { mergeWithLastSubmission: false });
  }
  if (form.get('prompt') === 'consent' && prompt.name === 'consent') {
    const grant = details.grantId ? await provider.Grant.find(details.grantId)
      : new provider.Grant({ accountId: session.accountId, clientId: params.client_id });
    if (prompt.details.missingOIDCScope) grant.addOIDCScope(prompt.details.missingOIDCScope.join(' '));
    if (prompt.details.missingOIDCClaims) grant.addOIDCClaims(prompt.details.missingOIDCClaims);
    if (prompt.details.missingResourceScopes) {
      for (const [indicator, scope] of Object.entries(prompt.details.missingResourceScopes)) {
        grant.addResourceScope(indicator, scope.join(' '));
      }
    }
    return provider.interactionFinished(req, res, { consent: { grantId: await grant.save() } },
      { mergeWithLastSubmission: true });
  }
  return html(res, 400, 'unexpected form');
}

const callback = provider.callback();
server.on('request', (req, res) => {
  const match = /^\/interaction\/([A-Za-z0-9_-]+)$/.exec(req.url.split('?')[0]);
  if (!match) {
    // Like the operator's provider, grant offline access after the user's
    // consent: without "prompt=consent" this provider would drop the scope.
    const url = new URL(req.url, issuer);
    if (url.pathname === '/realms/VORLAN/protocol/openid-connect/auth' && !url.searchParams.has('prompt')) {
      url.searchParams.set('prompt', 'consent');
      req.url = `${url.pathname}${url.search}`;
    }
    return callback(req, res);
  }
  interaction(req, res, match[1]).catch((err) => html(res, 400, `interaction failed: ${err.message}`));
});

process.stdout.write(`LISTENING ${port}\n`);
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
process.on('SIGTERM', () => process.exit(0));
