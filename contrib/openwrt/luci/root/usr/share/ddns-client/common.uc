// What the web page's rpcd plugin and its lookup share: which accounts
// run, which domains are looked up, and the one form in which the page
// shows a time.

'use strict';

// The words of a UCI boolean that say no; an account whose enabled is
// unset runs.
const false_words = { '0': true, 'no': true, 'off': true, 'false': true, 'disabled': true };

// off(value, fallback): whether a UCI boolean option says no.
export function off(value, fallback) {
	return !!false_words[value ?? fallback];
}

// enabled(section): whether the account of this UCI section runs.
export function enabled(section) {
	return !off(section.enabled, '1');
}

// looked_up_domains(uci): the domains of the enabled accounts, each once,
// from a cursor that has loaded ddns-client. A disabled account's domain
// is nobody's concern.
export function looked_up_domains(uci) {
	const domains = [];

	uci.foreach('ddns-client', 'account', (s) => {
		if (enabled(s) && type(s.domain) == 'string' && length(s.domain) && !(s.domain in domains))
			push(domains, s.domain);
	});

	return domains;
}

// local_time(seconds): the moment SECONDS after the epoch in the router's
// local time, as "YYYY-MM-DD HH:MM:SS": the one form, in any language,
// that the page shows a time in.
export function local_time(seconds) {
	const t = localtime(seconds);

	return sprintf('%04d-%02d-%02d %02d:%02d:%02d', t.year, t.mon, t.mday, t.hour, t.min, t.sec);
}
