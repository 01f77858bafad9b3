// Validates each glTF file named on the command line with the Khronos glTF
// validator (validateBytes; a .gltf's .bin and pictures are read from its
// folder). Prints, per file, one line per message: "FILE: SEVERITY CODE
// POINTER: MESSAGE", severities 0 error, 1 warning, 2 information, 3 hint.
// Exit status 0 when no file has an error, 1 when one has, 2 when a file
// cannot be read.
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

async function validate(file) {
    const bytes = new Uint8Array(fs.readFileSync(file));
    const report = await validator.validateBytes(bytes, {
        uri: path.basename(file),
        maxIssues: 0,
        externalResourceFunction: (uri) => new Promise((resolve, reject) => {
            fs.readFile(path.resolve(path.dirname(file), decodeURIComponent(uri)), (err, data) => {
                if (err) reject(err.toString()); else resolve(new Uint8Array(data));
            });
        }),
    });
    for (const m of report.issues.messages)
        console.log(`${file}: ${m.severity} ${m.code} ${m.pointer || ''}: ${m.message}`);
    return report.issues.numErrors;
}

(async () => {
    let errors = 0;
    for (const file of process.argv.slice(2)) {
        try {
            errors += await validate(file);
        } catch (e) {
            console.log(`${file}: cannot be validated: ${e}`);
            process.exit(2);
        }
    }
    process.exit(errors > 0 ? 1 : 0);
})();
