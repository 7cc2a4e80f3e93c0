'use strict';
'require view';
'require form';
'require rpc';
'require poll';
'require dom';

// The accounts of /etc/config/ddns-client, and what became of each. Each
// field has the type that the init script checks, from the account schema
// that the plugin reads; the password goes to the account's own file.

const callStatus = rpc.declare({
	object: 'luci.ddns-client',
	method: 'status',
	expect: { '': {} }
});

const callSetPassword = rpc.declare({
	object: 'luci.ddns-client',
	method: 'set_password',
	params: [ 'account', 'password' ],
	expect: { '': {} }
});

// noStoredLineBreak: refuses a stored value with a line break, which the
// init script refuses, and which the input field shows without it.
function noStoredLineBreak(section_id, value) {
	return /[\r\n]/.test(this.cfgvalue(section_id) ?? '') ? _('Must not hold a line break') : true;
}

// An address whose number has a leading zero, which LuCI's datatype takes
// and the router's own check does not: some read it as octal.
function noLeadingZero(section_id, value) {
	return /(^|\.)0[0-9]/.test(value) ? _('No number of the address may begin with 0') : true;
}

// lineText(bytes): a logged line's text, from its bytes in base64: UTF-8
// where they are, as the page wrote the account's values, and elsewhere
// the client's own ISO-8859-2.
const utf8 = /[\x00-\x7f]|[\xc2-\xdf][\x80-\xbf]|[\xe0-\xef][\x80-\xbf]{2}|[\xf0-\xf4][\x80-\xbf]{3}/y;
const fromUtf8 = new TextDecoder(), fromLatin2 = new TextDecoder('iso-8859-2');

function lineText(base64) {
	const bytes = atob(base64);
	let text = '';

	for (let i = 0; i < bytes.length;) {
		utf8.lastIndex = i;
		const run = utf8.exec(bytes)?.[0];
		const part = run ?? bytes[i];

		text += (run ? fromUtf8 : fromLatin2).decode(Uint8Array.from(part, (c) => c.charCodeAt(0)));
		i += part.length;
	}

	return text;
}

function stateText(account) {
	switch (account.state) {
	case 'running':
		return account.lookup_failed
			? _('Running (PID %d); the update server could not be looked up, so it tries again, less often each time').format(account.pid)
			: _('Running (PID %d)').format(account.pid);
	case 'disabled':
		return _('Disabled');
	case 'refused':
		return _('Not started: %s').format(account.reason);
	default:
		return _('Stopped');
	}
}

// What the domain points at, as the router's resolver answered.
function pointsText(points) {
	if (points.addresses)
		return points.addresses.join(', ');
	if (points.none)
		return _('No address');
	if (points.unusable)
		return _('Not a name that DNS can look up');
	if (points.rcode)
		return _('The name server answered %s').format(points.rcode);
	return _('No answer');
}

function shouldText(should) {
	if (should.source === 'account')
		return _('%s (set in the account)').format(should.address);
	if (should.address == null)
		return _('None: %s has no IPv4 address').format(should.interface);
	return _('%s (on %s)').format(should.address, should.interface);
}

// The verdict, in words: whether the update took, as far as the router
// can tell.
function checkText(account) {
	switch (account.check) {
	case 'agrees':
		return _('Agrees: the update took');
	case 'differs':
		return _('Differs: the domain points elsewhere. The update may not have taken yet, or the service refused it');
	case 'none':
		return _('The domain has no address');
	case 'silent':
		return _('No answer from the name server');
	case 'unusable':
		return _('Cannot look the domain up');
	case 'private':
		return _('Cannot compare: %s is a private or shared address, and the service sees your public one').format(account.should_be.address);
	case 'no-interface-address':
		return _('Cannot compare: the interface has no IPv4 address');
	}
}

// ago(seconds): how long ago, in the largest whole unit: seconds, minutes,
// hours or days.
function ago(seconds) {
	const s = Math.max(0, seconds);

	if (s < 60)
		return _('%d s ago').format(s);
	if (s < 3600)
		return _('%d min ago').format(Math.floor(s / 60));
	if (s < 86400)
		return _('%d h ago').format(Math.floor(s / 3600));
	return _('%d d ago').format(Math.floor(s / 86400));
}

// whenText(when, now): a time of the router's, in its own local time as
// the router gave it, and how long before NOW, the router's clock too.
function whenText(when, now) {
	return _('%s, %s').format(when.local, ago(now - when.time));
}

// el(tag, attributes, children): an element, each child a node or text.
// What this page shows comes from the router: account names, states,
// reasons quoting the user's values, log lines that any program may have
// written. E() would read a lone string as markup, so the page makes its
// elements here alone, and a string always becomes a text node.
function el(tag, attributes, children = []) {
	return E(tag, attributes, (Array.isArray(children) ? children : [ children ])
		.map((child) => dom.elem(child) ? child : document.createTextNode(`${child}`)));
}

function statusRows(status) {
	const now = status.now;

	const names = Object.keys(status.accounts ?? {});

	if (names.length === 0)
		return [ el('tr', { 'class': 'tr placeholder' }, [
			el('td', { 'class': 'td' }, [ el('em', {}, _('No account yet')) ])
		]) ];

	return names.map((name) => {
		const account = status.accounts[name];

		const checked = account.check != null;

		return el('tr', { 'class': 'tr', 'data-account': name }, [
			el('td', { 'class': 'td', 'data-title': _('Account') }, name),
			el('td', { 'class': 'td ddns-state', 'data-title': _('Status'), 'data-state': account.state },
				stateText(account)),
			el('td', { 'class': 'td ddns-points', 'data-title': _('Points at') },
				checked ? pointsText(account.points_at) : '—'),
			el('td', { 'class': 'td ddns-should', 'data-title': _('Should be') },
				checked ? shouldText(account.should_be) : '—'),
			el('td', { 'class': 'td ddns-check', 'data-title': _('Verdict'), 'data-check': account.check ?? '' },
				checked ? checkText(account) : '—'),
			el('td', { 'class': 'td ddns-last', 'data-title': _('Last update') },
				account.last_update ? whenText(account.last_update, now) : _('None yet')),
			el('td', { 'class': 'td', 'data-title': _('Recent log lines') }, [
				el('pre', { 'class': 'ddns-log', 'style': 'white-space:pre-wrap; margin:0' },
					account.log.length ? account.log.map((l) => `${l.local} ${lineText(l.text)}`).join('\n') : _('None'))
			])
		]);
	});
}

return view.extend({
	// The passwords typed since the page was saved, by account.
	passwords: {},

	load() {
		return callStatus();
	},

	handleSave(ev) {
		return this.super('handleSave', [ ev ]).then(() => Promise.all(Object.keys(this.passwords).map((name) =>
			callSetPassword(name, this.passwords[name]).then((reply) => {
				if (reply.error)
					throw new Error(_('The password of %s was not saved').format(name));
				delete this.passwords[name];
			}))));
	},

	render(status) {
		if (!status.installed) {
			// Nothing to save: no buttons below the page.
			this.handleSaveApply = this.handleSave = this.handleReset = null;
			return el('div', { 'class': 'cbi-map' }, [
				el('h2', {}, _('Dynamic DNS client')),
				el('p', { 'class': 'alert-message warning', 'id': 'ddns-missing' },
					_('ddns-client is not installed, or its init script is missing: install the ddns-client package.'))
			]);
		}

		const m = new form.Map('ddns-client', _('Dynamic DNS client'),
			_('Each enabled account sends an update at once, again every interval, and as soon as its interface comes up.'));
		const s = m.section(form.GridSection, 'account', _('Accounts'));
		let o;

		s.addremove = true;
		s.anonymous = false;
		s.nodescriptions = true;
		s.addbtntitle = _('Add account');
		s.modaltitle = (section_id) => _('Account %s').format(section_id);

		o = s.option(form.Flag, 'enabled', _('Enabled'));
		o.editable = true;
		o.default = status.defaults.enabled;
		o.rmempty = false;

		o = s.option(form.Value, 'login', _('Login'));
		o.rmempty = false;
		o.datatype = status.schema.login;
		o.validate = noStoredLineBreak;

		// Never in the configuration: what is typed goes to the account's
		// password file as the page is saved, and an empty field keeps it.
		o = s.option(form.Value, 'password', _('Password'),
			_('Empty: the password stays as it is.'));
		o.password = true;
		o.modalonly = true;
		o.datatype = status.schema.password;
		o.cfgvalue = () => '';
		o.write = (section_id, value) => { this.passwords[section_id] = value; };
		o.remove = () => {};
		o.validate = (section_id, value) =>
			value !== '' || status.accounts?.[section_id]?.password_set ? true : _('Expecting: a password');

		o = s.option(form.Value, 'domain', _('Domain'));
		o.rmempty = false;
		o.datatype = status.schema.domain;
		o.validate = noStoredLineBreak;

		const range = /range\(([0-9]+),([0-9]+)\)/.exec(status.schema.interval ?? '') ?? [];
		o = s.option(form.Value, 'interval', _('Interval (minutes)'),
			_('Minutes between updates, in decimal: from %s to %s. Empty: %s.')
				.format(range[1], range[2], status.defaults.interval));
		o.placeholder = status.defaults.interval;
		o.datatype = status.schema.interval;
		// Stored without leading zeros, which the router's check would read
		// as octal.
		o.write = function(section_id, value) {
			return form.Value.prototype.write.call(this, section_id, `${+value}`);
		};

		o = s.option(form.ListValue, 'interface', _('Interface'),
			_('When this interface comes up, an update goes out at once.'));
		o.default = status.defaults.interface;
		for (const name of new Set([ 'wan', ...(status.interfaces ?? []) ]))
			o.value(name);

		o = s.option(form.Value, 'address', _('Address'),
			_('The IPv4 address to publish. Empty: the service takes the address that the update comes from.'));
		o.modalonly = true;
		o.datatype = status.schema.address;
		o.validate = noLeadingZero;

		const table = el('table', { 'class': 'table', 'id': 'ddns-status' }, [
			el('tr', { 'class': 'tr table-titles' }, [
				el('th', { 'class': 'th' }, _('Account')),
				el('th', { 'class': 'th' }, _('Status')),
				el('th', { 'class': 'th' }, _('Points at')),
				el('th', { 'class': 'th' }, _('Should be')),
				el('th', { 'class': 'th' }, _('Verdict')),
				el('th', { 'class': 'th' }, _('Last update')),
				el('th', { 'class': 'th' }, _('Recent log lines'))
			]),
			...statusRows(status)
		]);

		poll.add(() => callStatus().then((fresh) => {
			if (fresh.installed)
				table.replaceChildren(table.firstElementChild, ...statusRows(fresh));
		}), 5);

		return m.render().then((form) => [
			form,
			el('div', { 'class': 'cbi-section' }, [ el('h3', {}, _('Status')), table ])
		]);
	}
});
