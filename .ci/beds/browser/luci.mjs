// Uses the router's web page of ddns-client in Debian's chromium, as a user
// does, for the lab's cases (.ci/checks/luci.bats):
//
//   node luci.mjs ACTION [ARGUMENT...]
//
// LUCI_URL is the router's web interface (http://127.0.0.1/), LUCI_USER
// and LUCI_PASSWORD the login, SHOT the screenshot that the action leaves,
// whether it succeeds or not. What the page showed is printed on standard
// output; a failure says what the page lacked, on standard error, and
// exits 1. The router's side (UCI, procd, datagrams) is the case's to check.
import { chromium } from 'playwright-core';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';

const url = process.env.LUCI_URL ?? 'http://127.0.0.1/';
const page_path = 'cgi-bin/luci/admin/services/ddns-client';
const shot = process.env.SHOT;
const timeout = 20000;

class Refusal extends Error {}
function expect(condition, text) {
	if (!condition)
		throw new Refusal(text);
}

// The input of OPTION of the account NAME, in the grid or the dialog.
// A checkbox names its widget so, beside an id of its own. Within SCOPE, a
// selector, when it is given.
const field = (name, option, scope = '') => [ 'id', 'data-widget-id' ]
	.map((attribute) => `${scope} [${attribute}="widget.cbid.ddns-client.${name}.${option}"]`).join(', ');
const dialog = '.modal';

// login: the login form of PATH (LuCI's first page), filled and sent.
async function login(page, user, password, path = 'cgi-bin/luci/') {
	await open(page, url + path);
	await page.fill('input[name="luci_username"]', user);
	await page.fill('input[name="luci_password"]', password);
	await Promise.all([ page.waitForNavigation({ waitUntil: 'domcontentloaded' }),
		page.press('input[name="luci_password"]', 'Enter') ]);
	expect(await page.locator('input[name="luci_password"]').count() === 0,
		`the login of ${user} was refused`);
}

// visit: the page's address, whatever it answers: its HTTP status.
async function visit(page) {
	// An answer of 403 or 404 makes the navigation fail: its status counts.
	const [ response ] = await Promise.all([
		page.waitForResponse((r) => r.url() === url + page_path, { timeout: 100000 }),
		open(page, url + page_path, false).catch((e) => {
			if (/Timeout/.test(e.message))
				throw e;
		})
	]);
	await page.waitForLoadState('networkidle');
	await page.screenshot({ path: shot, fullPage: true });
	return response.status();
}

// open: the address TARGET, once its document has come. A LuCI page that
// has no answer in 15 s is asked for again, as a user reloads it, for up
// to 90 s in all: in the lab, uhttpd was seen to leave such a request
// unanswered now and then, for up to its script timeout of 60 s, and to
// answer the next one with an empty error. Each time is said on standard
// error. With ERRORS false, an error status is an answer (visit).
async function open(page, target, errors = true) {
	for (let attempt = 1; ; attempt++) {
		try {
			return await page.goto(target, { waitUntil: 'domcontentloaded', timeout: 15000 });
		}
		catch (e) {
			const timeout = /Timeout/.test(e.message);
			if (attempt === 6 || !(timeout || (errors && /ERR_HTTP_RESPONSE_CODE_FAILURE/.test(e.message))))
				throw e;
			console.error(timeout ? `no answer from ${target} in 15 s: asked again`
				: `an empty error from ${target}: asked again`);
			if (!timeout)
				await page.waitForTimeout(1000);
		}
	}
}

// ubusCall: what /ubus answers the session SID's call of METHOD of OBJECT
// with ARGS, as the page's own calls go.
function ubusCall(page, sid, object, method, args = {}) {
	return page.evaluate(async ({ sid, object, method, args }) => {
		const reply = await fetch('/ubus', {
			method: 'POST',
			body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'call', params: [ sid, object, method, args ] })
		});
		return reply.json();
	}, { sid, object, method, args });
}

// session: the rpcd session of the login, as its cookie holds it.
async function session(page) {
	const cookie = (await page.context().cookies()).find((c) => c.name.startsWith('sysauth'));
	expect(cookie, 'no session cookie after the login');
	return cookie.value;
}

async function openPage(page) {
	await open(page, url + page_path);
	await page.waitForSelector('#ddns-status, #ddns-missing', { timeout });
}

// The grid's rows: each account's name, and its columns as the grid shows
// them.
async function grid(page) {
	return page.$$eval('tr.cbi-section-table-row[data-sid]', (rows) => rows.map((row) => {
		const cells = {};
		for (const cell of row.querySelectorAll('td[data-name]')) {
			const input = cell.querySelector('input[type="checkbox"]');
			cells[cell.dataset.name] = input ? (input.checked ? '1' : '0') : cell.innerText.trim();
		}
		return { name: row.dataset.sid, ...cells };
	}));
}

async function statusTable(page) {
	return page.$$eval('#ddns-status tr[data-account]', (rows) => rows.map((row) => ({
		name: row.dataset.account,
		state: row.querySelector('.ddns-state').dataset.state,
		text: row.querySelector('.ddns-state').innerText.trim(),
		points: row.querySelector('.ddns-points').innerText.trim(),
		should: row.querySelector('.ddns-should').innerText.trim(),
		check: row.querySelector('.ddns-check').dataset.check,
		verdict: row.querySelector('.ddns-check').innerText.trim(),
		last: row.querySelector('.ddns-last').innerText.trim(),
		log: row.querySelector('.ddns-log').innerText
	})));
}

// shown: the status table, once it shows WANT, {name: {state, text, log,
// check, points, should}}, within SECONDS: each account with that state
// (and verdict, CHECK, when given), a text that holds TEXT, a log that
// holds LOG, and what it points at and should point at holding POINTS and
// SHOULD.
async function shown(page, want, seconds) {
	const deadline = Date.now() + 1000 * +seconds;
	for (;;) {
		const rows = await statusTable(page);
		const ok = Object.entries(want).every(([ name, w ]) => {
			const row = rows.find((r) => r.name === name);
			return row && row.state === w.state && row.text.includes(w.text ?? '') &&
				row.log.includes(w.log ?? '') && (w.check === undefined || row.check === w.check) &&
				row.points.includes(w.points ?? '') && row.should.includes(w.should ?? '');
		});
		if (ok)
			return rows;
		expect(Date.now() < deadline,
			`the status did not come to ${JSON.stringify(want)}: ${JSON.stringify(rows)}`);
		await page.waitForTimeout(500);
	}
}

// fill(page, name, values): the dialog's fields of NAME set to VALUES,
// {option: value}; a flag is '1' or '0'.
async function fill(page, name, values) {
	for (const [option, value] of Object.entries(values)) {
		const input = page.locator(`${field(name, option, dialog)}`);
		const type = await input.evaluate((e) => e.tagName === 'SELECT' ? 'select' : e.type);
		if (type === 'checkbox')
			await check(input, value === '1');
		else if (type === 'select')
			await input.selectOption(value);
		else
			await typed(input, value);
	}
}

// typed: VALUE in the text field INPUT, as typing leaves it: the field
// checks its value when a key comes up, and when it loses the focus.
async function typed(input, value) {
	await input.fill(value);
	await input.dispatchEvent('keyup');
	await input.dispatchEvent('blur');
}

// check: the checkbox INPUT on or off, as a click on it leaves it. The
// theme draws the box in its label, over the input.
async function check(input, on) {
	if (await input.isChecked() !== on)
		await input.evaluate((e) => e.click());
}

async function addDialog(page, name) {
	await typed(page.locator('.cbi-section-create-name'), name);
	await page.click('.cbi-section-create .cbi-button-add');
	await page.waitForSelector(`${field(name, 'login', dialog)}`, { timeout });
}

async function editDialog(page, name) {
	await page.click(`tr[data-sid="${name}"] .cbi-button-edit`);
	await page.waitForSelector(`${field(name, 'login', dialog)}`, { timeout });
}

// inDialog: the account NAME's dialog, opened by OPENER, with the options of
// VALUES (JSON) set and saved, and Save & Apply; the password field hides
// what it holds, before and after typing. The grid is the screenshot.
async function inDialog(page, name, values, opener) {
	await login(page, process.env.LUCI_USER, process.env.LUCI_PASSWORD);
	await openPage(page);
	await opener(page, name);
	const password = page.locator(field(name, 'password', dialog));
	expect(await password.getAttribute('type') === 'password', 'the password field shows what it holds');
	await fill(page, name, JSON.parse(values));
	expect(await password.getAttribute('type') === 'password', 'the password field shows what was typed');
	await dialogSave(page);
	await page.waitForSelector(dialog, { state: 'hidden', timeout });
	await page.screenshot({ path: shot });
	await saveApply(page);
	return grid(page);
}

async function dialogSave(page) {
	await page.click(`${dialog} .button-row .cbi-button-positive`);
}

// saveApply: Save & Apply, and the page's word that it was applied.
async function saveApply(page) {
	await page.click('.cbi-page-actions .cbi-button-apply');
	await page.waitForSelector('text=Configuration changes applied.', { timeout: 120000 });
}

const actions = {
	async login(page) {
		await login(page, process.env.LUCI_USER, process.env.LUCI_PASSWORD);
		await openPage(page);
		return { heading: await page.locator('#maincontent h2').first().innerText() };
	},

	async grid(page) {
		await login(page, process.env.LUCI_USER, process.env.LUCI_PASSWORD);
		await openPage(page);
		return grid(page);
	},

	// add NAME JSON: a new account, its options in JSON, by the dialog.
	add: (page, name, values) => inDialog(page, name, values, addDialog),

	// edit NAME JSON: the account's options changed in its dialog.
	edit: (page, name, values) => inDialog(page, name, values, editDialog),

	// enable NAME 0|1: the grid's checkbox of the account.
	async enable(page, name, value) {
		await login(page, process.env.LUCI_USER, process.env.LUCI_PASSWORD);
		await openPage(page);
		await check(page.locator(field(name, 'enabled')), value === '1');
		await saveApply(page);
		return grid(page);
	},

	async delete(page, name) {
		await login(page, process.env.LUCI_USER, process.env.LUCI_PASSWORD);
		await openPage(page);
		await page.click(`tr[data-sid="${name}"] .cbi-button-remove`);
		await saveApply(page);
		return grid(page);
	},

	// refuse FILE: each row of FILE's JSON, [{name, option, value, stored}],
	// is refused in the dialog: a new account NAME with a good value for
	// each option but this one, or, when it is stored, the account NAME as
	// the configuration has it. The field is marked, and the dialog stays
	// open; then it is dismissed. The first refusal is the screenshot.
	async refuse(page, file) {
		const good = { login: 'ala', password: 'haslo', domain: 'dobry.example', interval: '', address: '' };
		const results = [];
		await login(page, process.env.LUCI_USER, process.env.LUCI_PASSWORD);
		await openPage(page);
		for (const row of JSON.parse(readFileSync(file, 'utf8'))) {
			if (row.stored) {
				await editDialog(page, row.name);
			}
			else {
				await addDialog(page, row.name);
				await fill(page, row.name, { ...good, [row.option]: row.value });
			}
			const input = page.locator(`${field(row.name, row.option, dialog)}`);
			await dialogSave(page);
			await page.waitForTimeout(300);
			expect(await page.locator(dialog).isVisible(),
				`${row.option} '${row.value}': the dialog was saved`);
			expect(await input.evaluate((e) => e.classList.contains('cbi-input-invalid')),
				`${row.option} '${row.value}': the field is not marked`);
			if (results.length === 0)
				await page.screenshot({ path: shot });
			results.push(`${row.option} '${row.value}': ` +
				await page.locator(`${dialog} .cbi-value-error, ${dialog} .cbi-tooltip`).allInnerTexts()
					.then((t) => t.join(' ').trim()));
			await page.click(`${dialog} .button-row .cbi-button:not(.cbi-button-positive)`);
			await page.waitForSelector(dialog, { state: 'hidden', timeout });
		}
		expect(await page.locator('#indicators [data-indicator="uci-changes"]').count() === 0,
			'the page holds unsaved changes');
		return results;
	},

	// status JSON SECONDS [SLOWEST]: the page, left open, comes to show
	// each of the states of JSON, [{name: {state, text, log}}...], one
	// after the other, each within SECONDS (shown). Once it shows the
	// first, it writes 1 into the file READY, for the case to change what
	// the next shows; the last is the screenshot. With SLOWEST, each call
	// that the page made of rpcd (/ubus) meanwhile was answered within
	// SLOWEST milliseconds.
	async status(page, wanted, seconds, slowest) {
		await login(page, process.env.LUCI_USER, process.env.LUCI_PASSWORD);
		await openPage(page);
		ubusTimes.length = 0;
		let rows;
		for (const [ i, want ] of JSON.parse(wanted).entries()) {
			rows = await shown(page, want, seconds);
			if (i === 0 && process.env.READY)
				writeFileSync(process.env.READY, '1');
		}
		await page.screenshot({ path: shot, fullPage: true });
		if (slowest !== undefined) {
			expect(ubusTimes.length > 0, 'the page made no call of rpcd while it was open');
			const slow = ubusTimes.filter((ms) => ms > +slowest);
			expect(slow.length === 0, `calls of rpcd answered in ${slow.join(', ')} ms, over ${slowest}: ` +
				`the page was held up`);
		}
		return rows;
	},

	// markup JSON SECONDS FLAGS: whether the page comes to show JSON's
	// states, as status's, within SECONDS (came), from data that holds
	// markup whose handlers would each set one of FLAGS (comma-separated)
	// on the page's window. Once the page has fetched all it asked for, it
	// says which flags are set (ran), the status table (rows), and the tags
	// of the elements in it (tags). Then the same
	// markup put in as markup, in an element of the check's own, must set
	// its flag: a browser that ran no handler would prove nothing.
	async markup(page, wanted, seconds, flags) {
		await login(page, process.env.LUCI_USER, process.env.LUCI_PASSWORD);
		await openPage(page);
		// Shown or not, the page is asked what ran: a page that took the
		// markup as markup shows other text.
		const came = await shown(page, JSON.parse(wanted), seconds).then(() => true, (e) => {
			if (!(e instanceof Refusal))
				throw e;
			return false;
		});
		await page.waitForLoadState('networkidle');
		const rows = await statusTable(page);
		await page.screenshot({ path: shot, fullPage: true });
		const ran = await page.evaluate((names) => names.filter((name) => name in window), flags.split(','));
		const tags = await page.$$eval('#ddns-status *', (all) => [ ...new Set(all.map((e) => e.tagName.toLowerCase())) ]);
		await page.evaluate(() => {
			const probe = document.createElement('div');
			probe.innerHTML = '<img src=/x onerror=ddns_probe=1>';
			document.body.appendChild(probe);
		});
		await page.waitForFunction(() => 'ddns_probe' in window, null, { timeout }).catch(() => {
			throw new Refusal('markup put in as markup ran no handler: this browser cannot show one running');
		});
		return { came, rows, ran, tags };
	},

	// absent: what the page's address answers, logged in there as root.
	async absent(page) {
		await login(page, process.env.LUCI_USER, process.env.LUCI_PASSWORD, page_path);
		const status = await visit(page);
		return {
			status,
			grids: await page.locator('#ddns-status, .cbi-section-table').count(),
			body: await page.evaluate(() => document.body.innerText)
		};
	},

	// texts: the page's title, headings and status texts.
	async texts(page) {
		await login(page, process.env.LUCI_USER, process.env.LUCI_PASSWORD);
		await openPage(page);
		await page.screenshot({ path: shot, fullPage: true });
		return {
			headings: await page.locator('#maincontent h2, #maincontent h3').allInnerTexts(),
			columns: await page.locator('.cbi-section-table-titles th').allInnerTexts(),
			states: (await statusTable(page)).map((r) => r.text),
			titles: await page.locator('#ddns-status th').allInnerTexts(),
			missing: await page.locator('#ddns-missing').allInnerTexts(),
			buttons: await page.locator('#maincontent button').count()
		};
	},

	// denied: what a login without the page's grant finds: the menu, the
	// page, and ddns-client's configuration over /ubus; and, to compare,
	// what root's session finds there.
	async denied(page) {
		const ubusGet = (sid) => ubusCall(page, sid, 'uci', 'get', { config: 'ddns-client' });
		await login(page, process.env.LUCI_OTHER_USER, process.env.LUCI_OTHER_PASSWORD);
		const menu = await page.locator('a[href*="admin/services/ddns-client"]').count();
		const other = await ubusGet(await session(page));
		const status = await visit(page);
		const grids = await page.locator('#ddns-status, .cbi-section-table').count();
		const body = await page.evaluate(() => document.body.innerText);
		await page.context().clearCookies();
		await login(page, process.env.LUCI_USER, process.env.LUCI_PASSWORD);
		const root = await ubusGet(await session(page));
		return { menu, status, grids, body, other, root };
	},

	// readonly NAME: what the other login, which may read all and write
	// nothing, finds: the grid, the status once it shows NAME running, and
	// the password field of NAME's dialog (the screenshot); and by /ubus,
	// the configuration, the status, and a new password for NAME.
	async readonly(page, name) {
		await login(page, process.env.LUCI_OTHER_USER, process.env.LUCI_OTHER_PASSWORD);
		await openPage(page);
		const rows = await shown(page, { [name]: { state: 'running' } }, 15);
		const accounts = await grid(page);
		await editDialog(page, name);
		const password = page.locator(field(name, 'password', dialog));
		const shownField = { password: await password.inputValue(), type: await password.getAttribute('type') };
		await page.screenshot({ path: shot, fullPage: true });
		const sid = await session(page);
		return {
			rows, grid: accounts, dialog: shownField,
			uci: await ubusCall(page, sid, 'uci', 'get', { config: 'ddns-client' }),
			status: await ubusCall(page, sid, 'luci.ddns-client', 'status'),
			set: await ubusCall(page, sid, 'luci.ddns-client', 'set_password', { account: name, password: 'nowe-haslo' })
		};
	},

	// software STEP...: root's System, Software, and each STEP of
	// softwareSteps in turn, as NAME or NAME:ARGUMENT: what each did.
	async software(page, ...steps) {
		await login(page, process.env.LUCI_USER, process.env.LUCI_PASSWORD);
		await openSoftware(page);
		const results = [];
		for (const step of steps) {
			const [ name, argument ] = step.split(/:(.*)/s);
			expect(softwareSteps[name], `no step ${name}`);
			results.push({ step: name, shown: await softwareSteps[name](page, argument) });
		}
		return results;
	},

	// rollback NAME: the account disabled, and Save & Apply, whose confirm
	// never comes: the browser goes once rpcd has applied it.
	async rollback(page, name) {
		await login(page, process.env.LUCI_USER, process.env.LUCI_PASSWORD);
		await openPage(page);
		const at = (path) => (r) => new URL(r.url()).pathname.endsWith(path);
		await page.route((u) => u.pathname.endsWith('/admin/uci/confirm'), (route) => route.abort());
		await check(page.locator(field(name, 'enabled')), false);
		const applied = page.waitForResponse(at('/admin/uci/apply_rollback'), { timeout });
		await page.click('.cbi-page-actions .cbi-button-apply');
		const reply = await applied;
		expect(reply.ok(), `apply_rollback answered ${reply.status()}`);
		await page.waitForRequest(at('/admin/uci/confirm'), { timeout });
		await page.screenshot({ path: shot });
		return { applied: reply.status() };
	}
};

// System, Software (LuCI's own page of the package manager), and what its
// steps do, for software.
const software_path = 'cgi-bin/luci/admin/system/package-manager';

// listed: the page's package lists, once they have loaded.
const listed = (page) => page.waitForFunction(() => !document.querySelector('#packages .spinning'), null,
	{ timeout: 60000 });

// openSoftware: the software page, once its lists have loaded.
async function openSoftware(page) {
	await open(page, url + software_path);
	await page.waitForSelector('button:has-text("Upload Package…")', { timeout });
	await listed(page);
}

// fromTab: in the tab MODE, filtered to NAME when FILTER is given, the
// button BUTTON of NAME's row, then its dialog's button for COMMAND; what
// that ran.
async function fromTab(page, mode, filter, button, command, name) {
	await page.click(`.cbi-tabmenu li[data-mode="${mode}"]`);
	if (filter)
		await page.fill('input[name="filter"]', name);
	await page.click(`#packages .btn${button}[data-package="${name}"]`);
	await page.click(`${dialog} .btn[data-command="${command}"]`);
	return ran(page);
}

// ran: what the package manager's dialog shows once its command ends:
// the command, its output, its errors, and whether it failed; then the
// dialog is dismissed, and the lists load again.
async function ran(page) {
	const done = page.locator(`${dialog} .btn:has-text("Dismiss")`);
	await done.waitFor({ timeout: 120000 });
	const texts = (selector) => page.locator(`${dialog} ${selector}`).allInnerTexts();
	const pre = await texts('pre:not(.errors)');
	const result = {
		command: pre[0] ?? '', output: pre.slice(1).join('\n'), errors: (await texts('pre.errors')).join('\n'),
		failed: (await texts('p')).some((t) => /failed with code/.test(t))
	};
	await done.click();
	await listed(page);
	return result;
}

const softwareSteps = {
	// upload:FILE: Upload Package…, FILE chosen and uploaded; the dialog's
	// size and SHA256, then Install. The first upload's dialog is the
	// screenshot.
	async upload(page, file) {
		await page.click('button:has-text("Upload Package…")');
		await page.setInputFiles(`${dialog} input[type="file"]`, file);
		await page.click(`${dialog} button:has-text("Upload")`);
		const install = page.locator(`${dialog} .btn[data-command="install"]`);
		await install.waitFor({ timeout });
		const items = await page.locator(`${dialog} li`).allInnerTexts();
		const sha256 = (items.find((t) => t.startsWith('SHA256: ')) ?? '').slice(8);
		if (!existsSync(shot))
			await page.screenshot({ path: shot, fullPage: true, animations: 'disabled' });
		await install.click();
		return { file: file.replace(/^.*\//, ''), sha256, ...await ran(page) };
	},
	// page: the client's page, in the same session: whether it opens.
	async page(page) {
		await openPage(page);
		return { heading: await page.locator('#maincontent h2').first().innerText() };
	},
	// update: Update lists…
	async update(page) {
		await page.click('button:has-text("Update lists…")');
		return ran(page);
	},
	// updates: the Updates tab: each package it offers, with its versions;
	// its screenshot is SHOT's, with -updates before .png.
	async updates(page) {
		await page.click('.cbi-tabmenu li[data-mode="updates"]');
		await listed(page);
		await page.screenshot({ path: shot.replace(/\.png$/, '-updates.png'), fullPage: true });
		return page.$$eval('#packages .btn[data-action="upgrade"]', (buttons) => buttons.map((b) => ({
			name: b.dataset.package, versions: b.closest('.tr').querySelectorAll('.td')[1].innerText.trim()
		})));
	},
	// install:NAME: the Available tab, filtered to NAME, its Install… of
	// NAME, and its dialog's button.
	install: (page, name) => fromTab(page, 'available', true, '[data-action="install"]', 'install', name),
	// remove:NAME: the Installed tab, filtered to NAME, its Remove… of
	// NAME, and its dialog's button.
	remove: (page, name) => fromTab(page, 'installed', true, '.cbi-button-negative', 'remove', name),
	// upgrade:NAME: the Updates tab's Upgrade… of NAME, and its dialog's
	// button.
	upgrade: (page, name) => fromTab(page, 'updates', false, '[data-action="upgrade"]', 'upgrade', name)
};

// leave: the page stops asking for its status, and the browser waits for
// the answers to what it asked, as a user's browser does: uhttpd takes
// three requests of LuCI's at a time, and one that the browser dropped
// may keep its place for a while.
async function leave(page, pending) {
	await page.evaluate(() => globalThis.L?.Poll?.stop()).catch(() => {});
	const deadline = Date.now() + 10000;
	while (pending.size > 0 && Date.now() < deadline)
		await page.waitForTimeout(100);
}

// How long each call of rpcd took, in milliseconds (status).
const ubusTimes = [];

const [ action, ...args ] = process.argv.slice(2);
const browser = await chromium.launch({
	executablePath: '/usr/bin/chromium',
	args: [ '--no-sandbox', '--disable-dev-shm-usage' ]
});
let status = 0;
try {
	const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
	page.setDefaultTimeout(timeout);
	page.on('pageerror', (e) => console.error(`page error: ${e.message}`));
	// The requests still waiting for an answer, for a failure to name, and
	// how long each call of rpcd took.
	const pending = new Map();
	page.on('request', (r) => pending.set(r, Date.now()));
	page.on('requestfinished', (r) => {
		if (new URL(r.url()).pathname.startsWith('/ubus') && pending.has(r))
			ubusTimes.push(Date.now() - pending.get(r));
		pending.delete(r);
	});
	page.on('requestfailed', (r) => pending.delete(r));
	try {
		expect(actions[action], `no action ${action}`);
		const shown = await actions[action](page, ...args);
		if (!existsSync(shot))
			await page.screenshot({ path: shot, fullPage: true });
		await leave(page, pending);
		console.log(JSON.stringify(shown, null, 1));
	}
	catch (e) {
		await page.screenshot({ path: shot, fullPage: true }).catch(() => {});
		console.error(e instanceof Refusal ? e.message : e.stack);
		for (const [ r, since ] of pending)
			console.error(`no answer in ${Date.now() - since} ms: ${r.method()} ${r.url()}`);
		status = 1;
	}
}
finally {
	await browser.close();
}
process.exit(status);
