// Checks a bill of materials against CycloneDX's published 1.5 JSON schema,
// as CycloneDX's own library ships and applies it (ajv, with formats); then
// that each package URL and licence expression in it parses, which the
// schema takes as any string. Prints one line that it passed, or the errors.
//
//   node scripts/release/sbom/check.js DOCUMENT
'use strict'
const fs = require('fs')
const CDX = require('@cyclonedx/cyclonedx-library')
const { PackageURL } = require('packageurl-js')
const parseSpdx = require('spdx-expression-parse')
const version = require('@cyclonedx/cyclonedx-library/package.json').version

function fail (text) {
  console.error(`sbom: ${text}`)
  process.exit(1)
}

async function main () {
  const path = process.argv[2]
  if (!path) fail('usage: check.js DOCUMENT')
  if (!fs.existsSync(path)) fail(`no bill of materials ${path}: the release does not ship without one`)
  const text = fs.readFileSync(path, 'utf8')
  const errors = await new CDX.Validation.JsonStrictValidator('1.5').validate(text)
  if (errors !== null) {
    fail(`${path} is not valid CycloneDX 1.5:\n` +
      errors.map(e => `  ${e.instancePath || '/'} ${e.message} ${JSON.stringify(e.params)}`).join('\n'))
  }
  const doc = JSON.parse(text)
  let count = 0
  const walk = (c, where) => {
    count++
    // Parsed and written again, a package URL in its canonical form is itself.
    let again
    try { again = c.purl && PackageURL.fromString(c.purl).toString() } catch (e) { fail(`${where}: package URL ${c.purl}: ${e.message}`) }
    if (again !== c.purl) fail(`${where}: package URL ${c.purl} is not in its canonical form, ${again}`)
    for (const l of c.licenses || []) {
      try { if (l.expression) parseSpdx(l.expression) } catch (e) { fail(`${where}: licence ${l.expression} is no SPDX expression: ${e.message}`) }
    }
    for (const n of c.components || []) walk(n, `${where} > ${n.name}`)
  }
  walk(doc.metadata.component, doc.metadata.component.name)
  for (const c of doc.components || []) walk(c, c.name)
  console.log(`sbom: ${path} is valid CycloneDX 1.5 (bom-1.5 JSON schema of @cyclonedx/cyclonedx-library ${version}); ` +
    `${count} components, their package URLs and SPDX licence expressions parse`)
}
main().catch(e => fail(`the check could not run: ${e.message}`))
